#pragma once
// Finding the virtual key code that types a character in the current
// keyboard layout. Reads the Text Input Sources anew at every call, so a
// layout change applies to the next key.

#include <cstdint>
#include <optional>
#include <string_view>

namespace keyboard {

// The last key code 0..127 whose output, without modifiers or with Shift,
// equals `text`, in the current keyboard layout (from the current input
// source, else its keyboard layout source, else the ASCII-capable layout).
// Translations that fail are skipped. None: nullopt.
std::optional<uint16_t> find_key_code(std::u16string_view text);

// The same search in the current ASCII-capable keyboard layout, the layout
// through which the system resolves Command shortcuts.
std::optional<uint16_t> find_key_code_in_ascii_layout(std::u16string_view text);

// The key code a character key uses: the current layout's key, else the
// ASCII-capable layout's, else 0.
uint16_t key_code_for_character(std::u16string_view text);

}  // namespace keyboard
