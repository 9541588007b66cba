/*
 * Parses accelerator texts such as "Shift + Alt + K" into HotKey values, and renders hot keys for
 * error texts. parse_accelerator splits the text at each "+". trim and upper then reduce each
 * token, with decode walking the UTF-8 one character at a time. modifier_word and key_by_name
 * finally classify the token. A HotKey's id is computed from its modifiers and key in the
 * constructor, so equal (modifiers, key) pairs always carry equal ids.
 */
#include "hotkey/accelerator.h"

#include <vector>

namespace hotkey {
namespace {

// Decodes one UTF-8 sequence at `s[i]`; invalid bytes decode as themselves
// (they are never white space and never match a name).
char32_t decode(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte fixes the length: 0xC3 gives b >> 5 == 6, so 2 bytes. A continuation byte
  // (0x80..0xBF), or 0xF8 and above, matches no pattern and gives 0.
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xDC00 + b;  // a lone surrogate value: never white space, never a letter
  }
  // Keeps only the lead byte's payload bits: for len 2 the mask is 0xFF >> 3 = 0x1F.
  char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    // A byte that is not 10xxxxxx ends the sequence early. Only the lead byte is consumed, so the
    // following byte is decoded afresh on the next call.
    if ((cb & 0xC0) != 0x80) {
      ++i;
      return 0xDC00 + b;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  i += len;
  return c;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t j = start;
    if (!is_white_space(decode(s, j))) break;
    start = j;
  }
  // If every character is white space, end stays at start and the result is empty.
  size_t end = start;  // end of the last non-white-space character
  for (size_t i = start; i < s.size();) {
    const char32_t c = decode(s, i);
    // decode has already moved i just past this character, so end marks the end of the last
    // non-white-space character seen so far.
    if (!is_white_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

// Unicode upper-casing, as far as it can matter: every name and modifier word
// is ASCII, so only characters whose upper case is ASCII are mapped; any other
// character is kept (it cannot match either way).
std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t c = decode(s, i);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
      continue;
    }
    switch (c) {
      case 0x00DF: out += "SS"; continue;   // sharp s
      case 0x0131: out += "I"; continue;    // dotless i
      case 0x017F: out += "S"; continue;    // long s
      case 0xFB00: out += "FF"; continue;   // ligatures
      case 0xFB01: out += "FI"; continue;
      case 0xFB02: out += "FL"; continue;
      case 0xFB03: out += "FFI"; continue;
      case 0xFB04: out += "FFL"; continue;
      case 0xFB05: out += "ST"; continue;
      case 0xFB06: out += "ST"; continue;
      // Any other character, including an undecodable byte, is copied as its original bytes.
      default: out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::optional<Modifiers> modifier_word(const std::string& w) {
  if (w == "OPTION" || w == "ALT") return kOption;
  if (w == "CONTROL" || w == "CTRL") return kControl;
  if (w == "SHIFT") return kShift;
  // Every CommandOrControl spelling maps to Command.
  if (w == "COMMAND" || w == "CMD" || w == "SUPER" || w == "COMMANDORCONTROL" ||
      w == "COMMANDORCTRL" || w == "CMDORCTRL" || w == "CMDORCONTROL") {
    return kCommand;
  }
  return std::nullopt;
}

common::Err<std::string> unrecognised(std::string_view token) {
  return common::err("Couldn't recognize \"" + std::string(token) +
                     "\" as a valid key for hotkey, if you feel like it should be, please report this to " +
                     std::string(kReportAddress));
}

common::Err<std::string> bad_format(std::string_view text) {
  return common::err("Invalid hotkey format: \"" + std::string(text) +
                     "\", an hotkey should have the modifiers first and only one main key, for "
                     "example: \"Shift + Alt + K\"");
}

}  // namespace

uint32_t hot_key_id(Modifiers mods, Code key) {
  // Modifiers go from bit 8 upward, and the key index plus one goes in the low byte. Shift|Command
  // (12) with key index 10 (KeyK) gives 12 << 8 | 11 = 3072 + 11 = 3083.
  return (uint32_t{mods} << 8) | (uint32_t{static_cast<uint8_t>(key)} + 1);
}

HotKey::HotKey(Modifiers m, Code k) : mods(m), key(k), id(hot_key_id(m, k)) {}

std::string debug_string(const HotKey& hk) {
  std::string mods;
  const std::pair<Modifier, const char*> names[] = {
      {kOption, "Option"}, {kControl, "Control"}, {kShift, "Shift"}, {kCommand, "Command"}};
  // Names always come in Option, Control, Shift, Command order, whatever order the text used.
  for (const auto& [bit, name] : names) {
    if (!(hk.mods & bit)) continue;
    if (!mods.empty()) mods += " | ";
    mods += name;
  }
  if (mods.empty()) mods = "(none)";
  return "HotKey { mods: " + mods + ", key: " + std::string(code_name(hk.key)) +
         ", id: " + std::to_string(hk.id) + " }";
}

common::Result<HotKey, std::string> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (size_t start = 0;;) {
    const size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      tokens.push_back(text.substr(start));
      break;
    }
    tokens.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }

  // Without a "+", the whole text is looked up untrimmed, so " K" or an empty text is
  // unrecognised.
  if (tokens.size() == 1) {
    auto key = key_by_name(upper(text));
    if (!key) return unrecognised(text);
    return HotKey(0, *key);
  }

  Modifiers mods = 0;
  std::optional<Code> key;
  for (std::string_view raw : tokens) {
    const std::string_view token = trim(raw);
    // This check runs before the key check, so "Shift + K +" fails as an empty token rather than
    // as a bad format.
    if (token.empty()) {
      return common::err("Found empty token while parsing hotkey: " + std::string(text));
    }
    // Any token after the main key, as in "K + Shift", is a format error. A repeated modifier just
    // ORs in again.
    if (key) return bad_format(text);
    const std::string up = upper(token);
    if (auto m = modifier_word(up)) {
      mods |= *m;
      continue;
    }
    key = key_by_name(up);
    if (!key) return unrecognised(token);
  }
  // A text made only of modifiers, such as "Shift + Alt", leaves no key.
  if (!key) return bad_format(text);
  return HotKey(mods, *key);
}

}  // namespace hotkey
