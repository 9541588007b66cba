#pragma once
// Test controls of the simulated desktop's pasteboard, keyboard events,
// Accessibility trust, keyboard layouts and text fields. Tests (and the
// benchmarks) use these to set the scene and to see what the user would see;
// the bridge itself never calls them. Every control is thread-safe.
// Running applications, the frontmost one, the clock and the main run loop
// have their controls in sim_control.h.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard_events.h"
#include "platform/pasteboard.h"

namespace platform::sim {

// --- Pasteboard ---
// Whether NSPasteboard generalPasteboard gives a pasteboard (default true).
void set_general_pasteboard_available(bool available);
// Makes every write (writeObjects:, setString:forType:) fail; clearing
// still works, so a refused write leaves the pasteboard empty.
void set_pasteboard_refuses_writes(bool refuse);
// Replaces the pasteboard's items, as another application copying does.
void set_pasteboard_items(std::vector<PasteboardItem> items);
std::vector<PasteboardItem> pasteboard_items();
// The plain text of the first item that has one.
std::optional<std::string> pasteboard_text();
void reset_pasteboard();

// --- Keyboard events and Accessibility ---
struct PostedEvent {
  int tap = 0;
  KeyboardEvent event;
};
// Every event posted so far, in order.
std::vector<PostedEvent> posted_events();
void clear_posted_events();
// Makes CGEventSourceCreate fail.
void set_event_source_creation_fails(bool fails);
// Consulted at each CGEventCreateKeyboardEvent: true makes it fail. Null
// (the default) lets every creation succeed. Runs on the creating thread.
void set_keyboard_event_creation_filter(std::function<bool(uint16_t key_code, bool key_down)> fails);
// The Accessibility permission (default trusted).
void set_accessibility_trusted(bool trusted);
// How often the permission prompt was shown / the permission asked for.
int accessibility_prompt_count();
int accessibility_query_count();
void reset_keyboard_events();

// --- Keyboard layouts ---
// Us: "v" on key code 9. Dvorak: "v" on key code 47. Russian: Cyrillic
// letters, no "v" at all.
enum class KeyboardLayout { Us, Dvorak, Russian };
void set_keyboard_layout(KeyboardLayout layout);
// false: the current input source (an input method) has no layout data of
// its own; its keyboard layout source still has.
void set_current_input_source_has_layout_data(bool has);
void reset_keyboard_layout();

// --- Text fields ---
// Gives the application `pid` a text field with `contents` (replacing one).
// Posted key events reach the field of the frontmost application.
void open_text_field(pid_t pid, const std::string& contents = "");
std::optional<std::string> text_field_contents(pid_t pid);
void reset_text_fields();

// Everything above back to its start.
void reset_desktop_io();

}  // namespace platform::sim
