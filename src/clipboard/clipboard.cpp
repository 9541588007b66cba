/*
 * Connects Clipboard to the general pasteboard. Each read walks the pasteboard's items or asks it
 * for one type, and reports absence as kNotAvailableText. Each write clears the pasteboard before
 * handing it the new objects, and reports a refusal as an error. Images pass through the TIFF
 * codec in both directions, and file lists pass as file URLs.
 */
#include "clipboard/clipboard.h"

#include "clipboard/tiff_codec.h"
#include "common/real_path.h"
#include "common/utf.h"
#include "platform/pasteboard.h"

namespace clipboard {

namespace {

constexpr const char* kNotAvailableText =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";

// Builds the message for a pasteboard call that returned false, naming the call in the same form
// as kWriteObjectsRefusedText.
common::Err<std::string> refused(const char* call) {
  return common::err(std::string("Unknown error while interacting with the clipboard: ") + call +
                     " returned false");
}

}  // namespace

common::Result<Clipboard> Clipboard::open() {
  auto pasteboard = platform::general_pasteboard();
  if (!pasteboard) return common::err(kNotSupportedText);
  return Clipboard(std::move(pasteboard));
}

common::Result<std::string> Clipboard::get_text() {
  // Items are tried in pasteboard order; the first one holding the string flavour wins, and later
  // items are not looked at.
  for (const auto& item : pasteboard_->pasteboard_items()) {
    if (const std::string* text = item.data_for(platform::PasteboardType::String)) return *text;
  }
  return common::err(kNotAvailableText);
}

common::Result<std::string> Clipboard::get_html() {
  for (const auto& item : pasteboard_->pasteboard_items()) {
    if (const std::string* html = item.data_for(platform::PasteboardType::Html)) return *html;
  }
  return common::err(kNotAvailableText);
}

common::Result<ImageData> Clipboard::get_image() {
  // The TIFF flavour is asked of the pasteboard as a whole, not item by item; size and format
  // checks are left to decode_tiff.
  auto tiff = pasteboard_->data_for_type(platform::PasteboardType::Tiff);
  if (!tiff) return common::err(kNotAvailableText);
  return decode_tiff(*tiff);
}

common::Result<std::vector<std::string>> Clipboard::get_file_list() {
  std::vector<std::string> paths;
  for (const auto& url : pasteboard_->read_file_urls()) {
    // URLs with no usable path are skipped, so a pasteboard holding only such URLs reports not
    // available.
    if (auto path = platform::path_of_file_url(url)) paths.push_back(std::move(*path));
  }
  if (paths.empty()) return common::err(kNotAvailableText);
  return paths;
}

common::Status Clipboard::set_text(std::string_view text) {
  pasteboard_->clear_contents();
  if (!pasteboard_->write_objects({platform::PasteboardString{std::string(text)}})) {
    return common::err(kWriteObjectsRefusedText);
  }
  return {};
}

common::Status Clipboard::set_html(std::string_view html, std::optional<std::string_view> alt_text) {
  pasteboard_->clear_contents();
  std::string framed = std::string(kHtmlPrefix) + std::string(html) + kHtmlSuffix;
  if (!pasteboard_->set_string_for_type(framed, platform::PasteboardType::Html)) {
    return refused("NSPasteboard#setString:forType:");
  }
  if (alt_text &&
      !pasteboard_->set_string_for_type(std::string(*alt_text), platform::PasteboardType::String)) {
    return refused("NSPasteboard#setString:forType:");
  }
  return {};
}

common::Status Clipboard::set_image(const ImageData& image) {
  // Encoding comes before clear_contents, so an image that cannot be encoded leaves the pasteboard
  // as it was.
  auto tiff = encode_tiff(image);
  if (!tiff) return common::err(tiff.error());
  pasteboard_->clear_contents();
  if (!pasteboard_->write_objects({platform::PasteboardImage{std::move(*tiff)}})) {
    return common::err(kWriteObjectsRefusedText);
  }
  return {};
}

common::Status Clipboard::set_file_list(const std::vector<std::string>& paths) {
  // The pasteboard is cleared before the paths are checked, so a list in which no path survives
  // still leaves it empty.
  pasteboard_->clear_contents();
  std::vector<platform::PasteboardObject> urls;
  for (const auto& path : paths) {
    auto canonical = common::real_path(path);
    // Paths that do not exist, or whose canonical form is not valid UTF-8, are dropped silently
    // instead of failing the whole write.
    if (!canonical || !common::is_valid_utf8(*canonical)) continue;
    urls.push_back(platform::PasteboardUrl{platform::file_url_with_path(*canonical)});
  }
  if (urls.empty()) return common::err("No file of the list could be found to put on the clipboard");
  if (!pasteboard_->write_objects(urls)) return common::err(kWriteObjectsRefusedText);
  return {};
}

}  // namespace clipboard
