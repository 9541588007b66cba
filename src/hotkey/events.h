#pragma once
// The process-wide queue of hot-key events: every registry's Carbon handler
// and media-key tap put press and release events here, with the hot key's
// identifier; the shortcut loop takes them out without waiting.
//
// Thread-safe.

#include <cstdint>
#include <optional>

namespace hotkey {

enum class HotKeyState { kPressed, kReleased };

struct HotKeyEvent {
  uint32_t id;
  HotKeyState state;
};

// Adds an event at the end of the queue.
void push_event(HotKeyEvent event);
// Takes the oldest pending event, or nothing when none is pending.
std::optional<HotKeyEvent> try_next_event();

}  // namespace hotkey
