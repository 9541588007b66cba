#pragma once
// CoreGraphics keyboard events (simulated): event sources, keyboard events
// and posting at the HID event tap. Posted events are recorded in order and
// delivered to the text field of the frontmost application (text_field.h).
// Thread-safe; the bridge calls these on the main thread only.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// CGEventSourceStateID values.
constexpr int kEventSourceStatePrivate = -1;
// CGEventTapLocation kCGHIDEventTap.
constexpr int kHidEventTap = 0;
// CGEventField kCGEventSourceUserData.
constexpr int kEventSourceUserDataField = 42;
// CGEventFlags bits that the simulation interprets.
constexpr uint64_t kEventFlagMaskShift = 0x20000;
constexpr uint64_t kEventFlagMaskCommand = 0x100000;

struct EventSource {
  int state_id = 0;
};

// A keyboard event as built by the CGEvent calls below.
struct KeyboardEvent {
  int source_state_id = 0;
  uint16_t key_code = 0;
  bool key_down = false;
  uint64_t flags = 0;
  int64_t user_data = 0;
  bool has_unicode_string = false;  // CGEventKeyboardSetUnicodeString was called
  std::u16string unicode_string;
};

// CGEventSourceCreate; null on failure.
std::unique_ptr<EventSource> event_source_create(int state_id);
// CGEventCreateKeyboardEvent; null on failure.
std::unique_ptr<KeyboardEvent> event_create_keyboard_event(const EventSource* source,
                                                          uint16_t virtual_key, bool key_down);
// CGEventSetIntegerValueField (only the user-data field is kept).
void event_set_integer_value_field(KeyboardEvent& event, int field, int64_t value);
// CGEventSetFlags.
void event_set_flags(KeyboardEvent& event, uint64_t flags);
// CGEventKeyboardSetUnicodeString (UTF-16 units, as UniChar).
void event_keyboard_set_unicode_string(KeyboardEvent& event, std::u16string units);
// CGEventPost.
void event_post(int tap, const KeyboardEvent& event);

// AXIsProcessTrustedWithOptions with kAXTrustedCheckOptionPrompt set to
// `prompt`: whether the process may synthesise input. Asking with the prompt
// while not trusted shows the system's permission prompt.
bool ax_is_process_trusted_with_options(bool prompt);

}  // namespace platform
