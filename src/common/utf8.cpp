/*
 * Decodes one UTF-8 sequence from its lead byte, narrowing the allowed range of the second byte to
 * exclude overlong forms, surrogates and values above U+10FFFF.
 */
#include "common/utf8.h"

namespace common {

Utf8Step utf8_step(std::string_view s) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {true, lead, 1};
  size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {false, 0xFFFD, 1};
  }
  for (size_t k = 1; k < need; ++k) {
    // A truncated input counts the bytes seen so far as one invalid subsequence.
    if (k >= s.size()) return {false, 0xFFFD, k};
    const unsigned char c = byte(k);
    if (c < lo || c > hi) return {false, 0xFFFD, k};
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
  }
  return {true, cp, need};
}

}  // namespace common
