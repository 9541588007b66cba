#pragma once
// The dictation output's clipboard primitives over the clipboard library,
// with the output's error texts ("clipboard:" kind). The dictation output
// calls these only with its state lock held; they take no lock themselves.

#include <string_view>

#include "clipboard/clipboard.h"
#include "common/result.h"
#include "dictation_output/clipboard_snapshot.h"

namespace dictation_output {

// The general clipboard, or "clipboard:init failed: " + the library's text.
common::Result<clipboard::Clipboard> open_clipboard();

// Replaces all clipboard content with `text`; on failure
// "clipboard:write failed: " + the library's text.
common::Status set_clipboard_text(clipboard::Clipboard& clipboard, std::string_view text);

// Writes `snapshot` back (Empty: nothing, success). Failures:
// Text "clipboard:write failed: ", Html "clipboard:HTML restore failed: ",
// Files "clipboard:file-list restore failed: ", Image
// "clipboard:image restore failed: ", each + the library's text.
common::Status restore_clipboard(clipboard::Clipboard& clipboard, const ClipboardSnapshot& snapshot);

// Saves what the clipboard holds: reads the file list, the HTML, the image
// and the plain text, once each and in that order, and keeps the first that
// applies: Files (at least one path), Html (with the plain text as its
// alternative when that read), Image, Text, else Empty.
ClipboardSnapshot take_clipboard_snapshot(clipboard::Clipboard& clipboard);

}  // namespace dictation_output
