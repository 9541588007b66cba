#pragma once
// Code-point and percent-encoding helpers of the URL parser: the
// percent-encode sets of the URL standard, percent-decoding. UTF-8 goes
// through common/utf.h. Pure functions; no state.

#include <cstdint>
#include <string>
#include <string_view>

namespace url {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// True when `c` belongs to `set` and must be written as %XX bytes.
bool in_encode_set(char32_t c, EncodeSet set);
// Appends `c` as UTF-8, each byte percent-encoded (upper-case hex) when `c` is in `set`.
void percent_encode_append(std::string& out, char32_t c, EncodeSet set);
// Replaces every %XX with the byte XX; other bytes (and stray "%") stay.
std::string percent_decode(std::string_view bytes);

inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace url
