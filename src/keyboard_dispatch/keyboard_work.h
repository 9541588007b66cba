#pragma once
// The two pieces of keyboard work of the dictation output: typing a text
// after a number of Backspaces, and the paste keystroke Command-V.
//
// Main thread only. Each creates a fresh synthesiser (so the Accessibility
// permission is asked for every time), sends its keys, and discards the
// synthesiser before it returns, sleeping until the keys have settled
// (about 20 ms per posted event). Failures are "paste" error texts.

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace keyboard_dispatch {

// n Backspace clicks, then the text. Stops at the first failure.
common::Status synthesize_text_on_keyboard_thread(std::string_view text, uint32_t backspaces);

// Command down, a click of the key that types "v", Command up.
common::Status synthesize_paste_on_keyboard_thread();

}  // namespace keyboard_dispatch
