#pragma once
// Hot keys and the accelerator syntax that names them.
//
// An accelerator text is split at every "+"; one token alone must be a key
// name (no trimming); with several tokens each is trimmed of Unicode white
// space and upper-cased, modifier words come first and exactly one key name
// ends the text. See parse_accelerator for the errors.
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "hotkey/keys.h"

namespace hotkey {

// A set of modifier keys.
enum Modifier : uint8_t {
  kOption = 1,
  kControl = 2,
  kShift = 4,
  kCommand = 8,
};
using Modifiers = uint8_t;

// A hot key: modifiers, one main key, and the identifier derived from both
// that every press and release event of it carries.
struct HotKey {
  Modifiers mods = 0;
  Code key{};
  uint32_t id = 0;

  HotKey() = default;
  HotKey(Modifiers m, Code k);

  friend bool operator==(const HotKey& a, const HotKey& b) {
    return a.mods == b.mods && a.key == b.key && a.id == b.id;
  }
};

// The identifier of a hot key: distinct for every distinct (modifiers, key).
uint32_t hot_key_id(Modifiers mods, Code key);

// The debugging rendering used inside library error texts, e.g.
// "HotKey { mods: Shift | Command, key: KeyK, id: 3083 }".
std::string debug_string(const HotKey& hk);

// Where the error texts point users who think a key should be accepted.
inline constexpr std::string_view kReportAddress =
    "https://quillora.app/desktop-bridge/hotkey-keys";

// Parses an accelerator text. Errors (their text):
// - "Found empty token while parsing hotkey: " + text
// - "Invalid hotkey format: \"" + text + "\", an hotkey should have the
//   modifiers first and only one main key, for example: \"Shift + Alt + K\""
// - "Couldn't recognize \"" + token + "\" as a valid key for hotkey, if you
//   feel like it should be, please report this to " + kReportAddress
common::Result<HotKey, std::string> parse_accelerator(std::string_view text);

}  // namespace hotkey
