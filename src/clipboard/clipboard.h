#pragma once
// The clipboard library: the general pasteboard as plain text, HTML, an
// image and a list of files. Each operation is one short exchange with the
// pasteboard; a Clipboard handle may be used from any thread but is meant to
// be held only for the length of one operation.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/image.h"
#include "common/result.h"

namespace platform {
class Pasteboard;
}

namespace clipboard {

// The error texts that callers may show.
inline constexpr const char* kNotSupportedText =
    "The selected clipboard is not supported with the current system configuration.";
inline constexpr const char* kWriteObjectsRefusedText =
    "Unknown error while interacting with the clipboard: NSPasteboard#writeObjects: returned false";

// The fixed frame around HTML written to the clipboard.
inline constexpr const char* kHtmlPrefix =
    "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head><body>";
inline constexpr const char* kHtmlSuffix = "</body></html>";

class Clipboard {
 public:
  // The general pasteboard; fails with kNotSupportedText when there is none.
  static common::Result<Clipboard> open();

  // Reads. Each fails when the pasteboard holds nothing of that kind.
  // Plain text / HTML: of the first item that has the flavour.
  common::Result<std::string> get_text();
  common::Result<std::string> get_html();
  // The TIFF flavour decoded; refused when the pixels would need more than
  // 512 MiB, before they are allocated.
  common::Result<ImageData> get_image();
  // The paths of the file URLs, in pasteboard order.
  common::Result<std::vector<std::string>> get_file_list();

  // Writes. Each clears the pasteboard first, so a refused write leaves it
  // empty.
  // Fails with kWriteObjectsRefusedText when the pasteboard refuses.
  common::Status set_text(std::string_view text);
  // The HTML inside kHtmlPrefix/kHtmlSuffix, then the plain alternative
  // (only when given and the HTML was written).
  common::Status set_html(std::string_view html, std::optional<std::string_view> alt_text);
  common::Status set_image(const ImageData& image);
  // Each path made canonical (it must exist) and kept when it is UTF-8;
  // fails when none is left or the write is refused.
  common::Status set_file_list(const std::vector<std::string>& paths);

 private:
  explicit Clipboard(std::shared_ptr<platform::Pasteboard> pasteboard)
      : pasteboard_(std::move(pasteboard)) {}
  std::shared_ptr<platform::Pasteboard> pasteboard_;
};

}  // namespace clipboard
