#pragma once
// The text field of an application (simulated), so that tests can see what
// the user would see: posted key-down events reach the field of the
// frontmost application and are applied to its contents.
// Thread-safe.

#include "platform/keyboard_events.h"

namespace platform {

// Applies a posted event to the frontmost application's text field, if any:
// a set Unicode string is inserted; Backspace (51) deletes the last
// character; Command with the key that types "v" pastes the pasteboard's
// plain text; another key inserts what the current layout gives it.
void deliver_to_focused_text_field(const KeyboardEvent& event);

}  // namespace platform
