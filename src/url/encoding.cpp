/*
 * Implements the URL standard's percent-encode sets and percent-encoding of code points. Encoding
 * writes a code point as UTF-8, escaping each byte when the set requires it; decoding turns valid
 * %XX triples back into raw bytes.
 */
#include "url/encoding.h"

#include "common/hex.h"
#include "common/utf.h"

namespace url {

using common::hex_digit_value;

bool in_encode_set(char32_t c, EncodeSet set) {
  // Every control, DEL and non-ASCII code point is in every set; the cases below only add
  // printable ASCII.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' ||
             c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      // The range '[' to '^' covers '[', '\\', ']' and '^'.
      return in_encode_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void percent_encode_append(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    common::utf8_append(out, c);
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  common::utf8_append(bytes, c);
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs two hex digits after the '%': "%4" and "%zz" are copied unchanged. Example: "a%41"
    // gives "aA".
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex_digit_value(s[i + 1]) >= 0 && hex_digit_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace url
