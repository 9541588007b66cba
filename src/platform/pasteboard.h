#pragma once
// The general pasteboard (simulated NSPasteboard).
//
// The pasteboard holds items; each item carries flavours (plain text, HTML,
// TIFF, file URL). The operations mirror the few NSPasteboard calls that the
// clipboard library makes. All of them are thread-safe: the simulated
// pasteboard guards itself with one internal mutex, as the real one is
// usable from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

enum class PasteboardType { String, Html, Tiff, FileUrl };

// One pasteboard item: its flavours and their bytes (text flavours hold
// UTF-8, TIFF holds the image file, file URL holds a "file://" URL).
struct PasteboardItem {
  std::vector<std::pair<PasteboardType, std::string>> flavours;

  const std::string* data_for(PasteboardType type) const;
  void set(PasteboardType type, std::string bytes);
};

// Objects that writeObjects: accepts: a string, an image (held as its TIFF
// representation, which is what NSImage puts on the pasteboard) and a URL.
struct PasteboardString { std::string text; };
struct PasteboardImage { std::string tiff; };
struct PasteboardUrl { std::string url; };
using PasteboardObject = std::variant<PasteboardString, PasteboardImage, PasteboardUrl>;

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // clearContents: removes every item; returns the new change count.
  virtual int64_t clear_contents() = 0;
  // writeObjects: one item per object; false when the pasteboard refuses.
  virtual bool write_objects(const std::vector<PasteboardObject>& objects) = 0;
  // setString:forType: on the first item (made when there is none).
  virtual bool set_string_for_type(const std::string& text, PasteboardType type) = 0;
  // pasteboardItems: a copy of the items, in order.
  virtual std::vector<PasteboardItem> pasteboard_items() = 0;
  // stringForType: of the pasteboard (first item that has the flavour).
  virtual std::optional<std::string> string_for_type(PasteboardType type) = 0;
  // dataForType: of the pasteboard (first item that has the flavour).
  virtual std::optional<std::string> data_for_type(PasteboardType type) = 0;
  // readObjectsForClasses: [NSURL] with the file-URLs-only option: the file
  // URLs of the items in pasteboard order (empty when there are none).
  virtual std::vector<std::string> read_file_urls() = 0;
};

// NSPasteboard generalPasteboard; null when the system gives none.
std::shared_ptr<Pasteboard> general_pasteboard();

// NSURL fileURLWithPath: for an absolute path, and the path of a file URL
// (nullopt when the URL is not a file URL).
std::string file_url_with_path(const std::string& path);
std::optional<std::string> path_of_file_url(const std::string& url);

}  // namespace platform
