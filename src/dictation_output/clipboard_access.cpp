/*
 * Maps the clipboard library's results onto "clipboard:" errors and saves or restores the
 * clipboard as a ClipboardSnapshot. take_clipboard_snapshot reads every format and keeps one by
 * priority. restore_clipboard writes back whichever variant was kept, using the matching setter.
 */
#include "dictation_output/clipboard_access.h"

#include "dictation_output/errors.h"

namespace dictation_output {

common::Result<clipboard::Clipboard> open_clipboard() {
  auto opened = clipboard::Clipboard::open();
  // The library's error text is appended after a fixed prefix naming the step.
  if (!opened) return common::err(kind_err("clipboard", "init failed: " + opened.error()));
  return std::move(opened).value();
}

common::Status set_clipboard_text(clipboard::Clipboard& clipboard, std::string_view text) {
  if (auto written = clipboard.set_text(text); !written) {
    return common::err(kind_err("clipboard", "write failed: " + written.error()));
  }
  return {};
}

common::Status restore_clipboard(clipboard::Clipboard& clipboard, const ClipboardSnapshot& snapshot) {
  const auto failed = [](const char* message, const common::Status& status) -> common::Status {
    // A successful library result passes through unchanged; only a failure gets the prefix.
    if (status) return {};
    return common::err(kind_err("clipboard", std::string(message) + status.error()));
  };
  return std::visit(
      [&](const auto& content) -> common::Status {
        using T = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<T, ClipboardSnapshot::Text>) {
          // The Text case reuses set_clipboard_text, so its failure reads "write failed" rather
          // than a restore text.
          return set_clipboard_text(clipboard, content.text);
        } else if constexpr (std::is_same_v<T, ClipboardSnapshot::Html>) {
          std::optional<std::string_view> alt;
          if (content.alt_text) alt = *content.alt_text;
          return failed("HTML restore failed: ", clipboard.set_html(content.html, alt));
        } else if constexpr (std::is_same_v<T, ClipboardSnapshot::Files>) {
          return failed("file-list restore failed: ", clipboard.set_file_list(content.paths));
        } else if constexpr (std::is_same_v<T, ClipboardSnapshot::Image>) {
          return failed("image restore failed: ", clipboard.set_image(content.image));
        } else {
          // The Empty alternative writes nothing and counts as success.
          return {};
        }
      },
      snapshot.content);
}

ClipboardSnapshot take_clipboard_snapshot(clipboard::Clipboard& clipboard) {
  // Every read is made, whatever the earlier ones gave.
  auto files = clipboard.get_file_list();
  auto html = clipboard.get_html();
  auto image = clipboard.get_image();
  auto text = clipboard.get_text();
  ClipboardSnapshot snapshot;
  // An empty file list falls through to the HTML check, as if the file-list read had failed.
  if (files && !files->empty()) {
    snapshot.content = ClipboardSnapshot::Files{std::move(files).value()};
  } else if (html) {
    std::optional<std::string> alt;
    // A failed text read leaves the HTML with no alternative, and the snapshot is still made.
    if (text) alt = text.value();
    snapshot.content = ClipboardSnapshot::Html{std::move(html).value(), std::move(alt)};
  } else if (image) {
    snapshot.content = ClipboardSnapshot::Image{std::move(image).value()};
  } else if (text) {
    snapshot.content = ClipboardSnapshot::Text{std::move(text).value()};
  }
  return snapshot;
}

}  // namespace dictation_output
