/*
 * Builds one immutable key table on first use and answers every lookup from it. A Code is simply a
 * key's index in that table, so the order of the add calls fixes every Code and the order of
 * all_key_names. by_name maps each accelerator name to its Code. Each entry's path says how
 * registration reaches the key. Its single number field is a Carbon key code or an NX key type,
 * depending on that path.
 */
#include "hotkey/keys.h"

#include <string>
#include <unordered_map>

#include "platform/carbon.h"

namespace hotkey {
namespace {

struct KeyInfo {
  std::string w3c;
  KeyPath path;
  uint32_t carbon;  // key code (kCarbon) or NX key type (kMediaTap)
  std::vector<std::string> names;
};

// Stored for keys with no platform code. carbon_key_code and media_key_type check the path before
// returning the field.
constexpr uint32_t kNoCode = 0;

// names and by_name hold views into the strings inside keys, so keys must not change once those
// two are filled.
struct Table {
  std::vector<KeyInfo> keys;
  std::vector<KeyName> names;
  std::unordered_map<std::string_view, Code> by_name;
};

void add(std::vector<KeyInfo>& keys, std::string w3c, KeyPath path, uint32_t code,
         std::vector<std::string> names) {
  keys.push_back(KeyInfo{std::move(w3c), path, code, std::move(names)});
}

Table build() {
  Table t;
  auto& k = t.keys;
  const auto C = KeyPath::kCarbon;
  const auto M = KeyPath::kMediaTap;
  const auto N = KeyPath::kNone;

  // Letters, in alphabetical order, with the ANSI key codes.
  const uint32_t letter_codes[26] = {0x00, 0x0B, 0x08, 0x02, 0x0E, 0x03, 0x05, 0x04, 0x22,
                                     0x26, 0x28, 0x25, 0x2E, 0x2D, 0x1F, 0x23, 0x0C, 0x0F,
                                     0x01, 0x11, 0x20, 0x09, 0x0D, 0x07, 0x10, 0x06};
  // Each letter gets the bare letter and a KEY-prefixed name, for example "K" and "KEYK".
  for (int i = 0; i < 26; ++i) {
    std::string letter(1, static_cast<char>('A' + i));
    add(k, "Key" + letter, C, letter_codes[i], {letter, "KEY" + letter});
  }
  const uint32_t digit_codes[10] = {0x1D, 0x12, 0x13, 0x14, 0x15, 0x17, 0x16, 0x1A, 0x1C, 0x19};
  for (int i = 0; i < 10; ++i) {
    std::string d = std::to_string(i);
    add(k, "Digit" + d, C, digit_codes[i], {d, "DIGIT" + d});
  }
  // F1..F20 have key codes; F21..F24 have none on this platform.
  const uint32_t f_codes[20] = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D,
                                0x67, 0x6F, 0x69, 0x6B, 0x71, 0x6A, 0x40, 0x4F, 0x50, 0x5A};
  // F21..F24 get kNone and kNoCode, so they parse but fail to register.
  for (int i = 1; i <= 24; ++i) {
    std::string f = "F" + std::to_string(i);
    add(k, f, i <= 20 ? C : N, i <= 20 ? f_codes[i - 1] : kNoCode, {f});
  }
  const uint32_t pad_codes[10] = {0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C};
  for (int i = 0; i < 10; ++i) {
    std::string d = std::to_string(i);
    add(k, "Numpad" + d, C, pad_codes[i], {"NUM" + d, "NUMPAD" + d});
  }

  add(k, "Backquote", C, 0x32, {"`", "BACKQUOTE"});
  add(k, "Backslash", C, 0x2A, {"\\", "BACKSLASH"});
  add(k, "BracketLeft", C, 0x21, {"[", "BRACKETLEFT"});
  add(k, "BracketRight", C, 0x1E, {"]", "BRACKETRIGHT"});
  add(k, "Comma", C, 0x2B, {",", "COMMA"});
  add(k, "Equal", C, 0x18, {"=", "EQUAL"});
  add(k, "Minus", C, 0x1B, {"-", "MINUS"});
  add(k, "Period", C, 0x2F, {".", "PERIOD"});
  add(k, "Quote", C, 0x27, {"'", "QUOTE"});
  add(k, "Semicolon", C, 0x29, {";", "SEMICOLON"});
  add(k, "Slash", C, 0x2C, {"/", "SLASH"});
  add(k, "Backspace", C, 0x33, {"BACKSPACE"});
  add(k, "CapsLock", C, 0x39, {"CAPSLOCK"});
  add(k, "Enter", C, 0x24, {"ENTER"});
  add(k, "Space", C, 0x31, {"SPACE"});
  add(k, "Tab", C, 0x30, {"TAB"});
  add(k, "Delete", C, 0x75, {"DELETE"});
  add(k, "End", C, 0x77, {"END"});
  add(k, "Home", C, 0x73, {"HOME"});
  add(k, "Insert", C, 0x72, {"INSERT"});  // the Help key's position
  add(k, "PageDown", C, 0x79, {"PAGEDOWN"});
  add(k, "PageUp", C, 0x74, {"PAGEUP"});
  add(k, "ArrowUp", C, 0x7E, {"UP", "ARROWUP"});
  add(k, "ArrowDown", C, 0x7D, {"DOWN", "ARROWDOWN"});
  add(k, "ArrowLeft", C, 0x7B, {"LEFT", "ARROWLEFT"});
  add(k, "ArrowRight", C, 0x7C, {"RIGHT", "ARROWRIGHT"});
  add(k, "Escape", C, 0x35, {"ESC", "ESCAPE"});
  add(k, "NumLock", C, 0x47, {"NUMLOCK"});  // the keypad Clear key's position
  add(k, "NumpadAdd", C, 0x45, {"NUMADD", "NUMPLUS", "NUMPADADD", "NUMPADPLUS"});
  add(k, "NumpadDecimal", C, 0x41, {"NUMDECIMAL", "NUMPADDECIMAL"});
  add(k, "NumpadDivide", C, 0x4B, {"NUMDIVIDE", "NUMPADDIVIDE"});
  add(k, "NumpadEnter", C, 0x4C, {"NUMENTER", "NUMPADENTER"});
  add(k, "NumpadEqual", C, 0x51, {"NUMEQUAL", "NUMPADEQUAL"});
  add(k, "NumpadMultiply", C, 0x43, {"NUMMULTIPLY", "NUMPADMULTIPLY"});
  add(k, "NumpadSubtract", C, 0x4E, {"NUMSUBTRACT", "NUMPADSUBTRACT"});
  add(k, "PrintScreen", C, 0x69, {"PRINTSCREEN"});  // sends F13 on Apple keyboards
  add(k, "ScrollLock", N, kNoCode, {"SCROLLLOCK"});
  add(k, "Pause", N, kNoCode, {"PAUSE", "PAUSEBREAK"});
  add(k, "MediaPlayPause", M, platform::kNxKeyTypePlay, {"MEDIAPLAYPAUSE"});
  add(k, "MediaPlay", N, kNoCode, {"MEDIAPLAY"});
  add(k, "MediaPause", N, kNoCode, {"MEDIAPAUSE"});
  add(k, "MediaStop", N, kNoCode, {"MEDIASTOP"});
  add(k, "MediaTrackNext", M, platform::kNxKeyTypeNext, {"MEDIATRACKNEXT"});
  add(k, "MediaTrackPrevious", M, platform::kNxKeyTypePrevious,
      {"MEDIATRACKPREV", "MEDIATRACKPREVIOUS"});
  add(k, "AudioVolumeUp", C, 0x48, {"VOLUMEUP", "AUDIOVOLUMEUP"});
  add(k, "AudioVolumeDown", C, 0x49, {"VOLUMEDOWN", "AUDIOVOLUMEDOWN"});
  add(k, "AudioVolumeMute", C, 0x4A, {"VOLUMEMUTE", "AUDIOVOLUMEMUTE"});

  // Names are indexed only after every add. A push_back that reallocates keys could move the
  // strings the views point into.
  for (size_t i = 0; i < t.keys.size(); ++i) {
    for (const std::string& n : t.keys[i].names) {
      t.names.push_back(KeyName{n, static_cast<Code>(i)});
      // If a name ever repeats, emplace keeps the first key.
      t.by_name.emplace(n, static_cast<Code>(i));
    }
  }
  return t;
}

const Table& table() {
  // The table is built once. C++ initialises a function-local static exactly once, even when the
  // first calls are concurrent.
  static const Table t = build();
  return t;
}

// at() throws std::out_of_range for a Code outside the table.
const KeyInfo& info(Code code) { return table().keys.at(static_cast<size_t>(code)); }

}  // namespace

std::optional<Code> key_by_name(std::string_view upper) {
  const auto& m = table().by_name;
  auto it = m.find(upper);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

std::string_view code_name(Code code) { return info(code).w3c; }

KeyPath key_path(Code code) { return info(code).path; }

std::optional<uint32_t> carbon_key_code(Code code) {
  const KeyInfo& i = info(code);
  // Only kCarbon entries hold a key code; any other path gives nothing.
  if (i.path != KeyPath::kCarbon) return std::nullopt;
  return i.carbon;
}

std::optional<int> media_key_type(Code code) {
  const KeyInfo& i = info(code);
  if (i.path != KeyPath::kMediaTap) return std::nullopt;
  // For kMediaTap entries, the number field holds the NX key type.
  return static_cast<int>(i.carbon);
}

const std::vector<KeyName>& all_key_names() { return table().names; }

}  // namespace hotkey
