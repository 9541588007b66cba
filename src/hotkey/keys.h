#pragma once
// The keys a hot key can use: 117 physical key positions named after the W3C
// UI Events key codes (KeyboardEvent.code), the 193 accelerator names that
// denote them, and what the platform knows of each (Carbon key code, media key).
//
// Pure data; any thread.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hotkey {

// A physical key, by its position in the key table (0 .. kKeyCount-1).
enum class Code : uint8_t {};

inline constexpr int kKeyCount = 117;

// How the platform reaches a key.
enum class KeyPath {
  kCarbon,     // registered as a Carbon hot key with its key code
  kMediaTap,   // watched through the media-key event tap
  kNone,       // no key code on this platform: registration fails
};

// The key named `upper` (an accelerator name already upper-cased), if any.
std::optional<Code> key_by_name(std::string_view upper);

// The W3C key code name ("KeyA", "Digit1", "ScrollLock", "MediaTrackPrevious").
std::string_view code_name(Code code);

KeyPath key_path(Code code);
// The Carbon virtual key code of a kCarbon key.
std::optional<uint32_t> carbon_key_code(Code code);
// The NX key type of a kMediaTap key.
std::optional<int> media_key_type(Code code);

// Every accelerator name (upper case) with its key, in table order.
struct KeyName {
  std::string_view name;
  Code code;
};
const std::vector<KeyName>& all_key_names();

}  // namespace hotkey
