#pragma once
// Text Input Sources and UCKeyTranslate (simulated): the current keyboard
// layout, and the character that a virtual key code produces in it.
// Thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/carbon.h"

namespace platform {

// A keyboard layout ('uchr' data).
struct KeyboardLayoutData;

// A text input source (TISInputSourceRef).
struct InputSource {
  // kTISPropertyUnicodeKeyLayoutData; null when the source has none (an
  // input method, for example).
  std::shared_ptr<const KeyboardLayoutData> unicode_key_layout_data;
};

std::shared_ptr<const InputSource> tis_copy_current_keyboard_input_source();
std::shared_ptr<const InputSource> tis_copy_current_keyboard_layout_input_source();
std::shared_ptr<const InputSource> tis_copy_current_ascii_capable_keyboard_layout_input_source();
// TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData).
const KeyboardLayoutData* tis_get_unicode_key_layout_data(const InputSource& source);

// LMGetKbdType.
uint8_t lm_get_kbd_type();

constexpr uint16_t kUCKeyActionDisplay = 3;
constexpr uint32_t kUCKeyTranslateNoDeadKeysMask = 1;


// UCKeyTranslate: the output of `key_code` under `modifier_key_state` (the
// Shift bit is 0x2, as in the shifted Carbon modifier byte). Writes at most
// `max_length` UTF-16 units to `out` and their count to `actual_length`.
// A key with no output gives kNoErr with length 0; a key code outside the
// layout or a null layout gives kParamErr.
OSStatus uc_key_translate(const KeyboardLayoutData* layout, uint16_t key_code, uint16_t key_action,
                          uint32_t modifier_key_state, uint32_t keyboard_type,
                          uint32_t key_translate_options, uint32_t* dead_key_state,
                          size_t max_length, size_t* actual_length, char16_t* out);

}  // namespace platform
