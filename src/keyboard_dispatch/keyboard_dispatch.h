#pragma once
// Running keyboard work on the main thread, where the system wants key
// events made, while the requesting thread waits for its result.
//
// A request thread calls these holding the dictation output's operation
// lock (so at most one piece of work is queued or running) and never the
// state lock. The main thread runs the work inside a run-loop slice of the
// shortcut loop, however long it takes.

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace keyboard_dispatch {

// A piece of keyboard work: its inputs are captured, its result is success
// or a "paste:" error text; it must not throw.
using KeyboardWork = std::function<common::Status()>;

// On the main thread: runs `work` right here. Elsewhere: queues it on the
// main queue and blocks, with no time-out, until the main thread has run it.
// Throws common::UnexpectedFailure when called with the dictation output's
// state lock held, or when the work came back without a result ("synchronous
// keyboard dispatch did not complete").
common::Status on_keyboard_thread(const KeyboardWork& work);

// The text work (n Backspaces, then the text) through on_keyboard_thread.
common::Status synthesize_text(std::string_view text, uint32_t backspaces);

}  // namespace keyboard_dispatch
