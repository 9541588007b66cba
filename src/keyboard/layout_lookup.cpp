/*
 * Maps a character to the virtual key code that types it. It asks a Unicode key layout to
 * translate every key code from 0 to 127, plain and with Shift, and compares each one-unit result
 * with the text. find_key_code picks its layout by falling back through three input sources, and
 * key_code_for_character then falls back to the ASCII-capable layout and finally to 0.
 */
#include "keyboard/layout_lookup.h"

#include "platform/text_input.h"

namespace keyboard {

namespace {

constexpr uint32_t kNoModifiers = 0x100;
constexpr uint32_t kShift = 0x20102;

std::optional<uint16_t> search(const platform::KeyboardLayoutData* layout, std::u16string_view text) {
  if (layout == nullptr) return std::nullopt;
  const uint32_t keyboard_type = platform::lm_get_kbd_type();
  std::optional<uint16_t> found;
  for (uint16_t code = 0; code < 128; ++code) {
    for (uint32_t modifiers : {kNoModifiers, kShift}) {
      char16_t unit = 0;
      size_t length = 0;
      // A fresh dead-key state for each translation keeps one key's dead-key output from carrying
      // into the next. The output buffer holds a single UTF-16 unit.
      uint32_t dead_key_state = 0;
      platform::OSStatus status = platform::uc_key_translate(layout, code, platform::kUCKeyActionDisplay,
                                                  modifiers, keyboard_type, 0, &dead_key_state, 1,
                                                  &length, &unit);
      if (status != platform::kNoErr) continue;
      // A later match overwrites an earlier one, so the highest matching code wins.
      if (std::u16string_view(&unit, length) == text) found = code;
    }
  }
  return found;
}

}  // namespace

std::optional<uint16_t> find_key_code(std::u16string_view text) {
  using namespace platform;
  std::shared_ptr<const InputSource> source = tis_copy_current_keyboard_input_source();
  const KeyboardLayoutData* layout = source ? tis_get_unicode_key_layout_data(*source) : nullptr;
  if (layout == nullptr) {
    source = tis_copy_current_keyboard_layout_input_source();
    layout = source ? tis_get_unicode_key_layout_data(*source) : nullptr;
  }
  if (layout == nullptr) {
    source = tis_copy_current_ascii_capable_keyboard_layout_input_source();
    layout = source ? tis_get_unicode_key_layout_data(*source) : nullptr;
  }
  return search(layout, text);
}

std::optional<uint16_t> find_key_code_in_ascii_layout(std::u16string_view text) {
  auto source = platform::tis_copy_current_ascii_capable_keyboard_layout_input_source();
  return search(source ? platform::tis_get_unicode_key_layout_data(*source) : nullptr, text);
}

uint16_t key_code_for_character(std::u16string_view text) {
  if (auto code = find_key_code(text)) return *code;
  if (auto code = find_key_code_in_ascii_layout(text)) return *code;
  return 0;
}

}  // namespace keyboard
