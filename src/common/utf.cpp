/*
 * Converts between UTF-8, UTF-16 and arrays of scalar values. UTF-8 input is walked one utf8_step
 * at a time, and each invalid subsequence becomes one U+FFFD. Outgoing scalars have surrogates and
 * values past U+10FFFF replaced before they are encoded. UTF-16 input joins a high surrogate with
 * a following low one and replaces any lone surrogate.
 */
#include "common/utf.h"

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
    // After E0 the second byte must be A0..BF, which excludes overlong forms; after ED it must be
    // at most 9F, which excludes surrogates.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4, cp = lead & 0x07;
    // F0 requires 90 or more to exclude overlong forms; F4 caps at 8F to stay within U+10FFFF.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and stray continuation bytes are each a one-byte error.
    return {false, 0xFFFD, 1};
  }
  for (size_t k = 1; k < need; ++k) {
    if (k >= s.size()) return {false, 0xFFFD, k};
    const unsigned char c = byte(k);
    // For "E0 80" this fails at k=1 with length 1, so the 80 is later decoded alone as a second
    // U+FFFD.
    if (c < lo || c > hi) return {false, 0xFFFD, k};
    // Only the second byte has a narrowed range.
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
  }
  return {true, cp, need};
}


namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar at `i`; advances `i` past it (or past the bad bytes).
char32_t decode_one(std::string_view s, size_t& i, bool& bad) {
  // The step always takes at least one byte, so the callers' loops always advance.
  Utf8Step step = utf8_step(s.substr(i));
  i += step.length;
  bad = !step.valid;
  return step.code_point;
}

}  // namespace

std::u32string utf8_to_scalars(std::string_view utf8) {
  std::u32string out;
  // Each scalar takes at most one byte of input, so the byte count is an upper bound.
  out.reserve(utf8.size());
  bool bad = false;
  for (size_t i = 0; i < utf8.size();) out.push_back(decode_one(utf8, i, bad));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  bool bad = false;
  for (size_t i = 0; i < bytes.size();) {
    decode_one(bytes, i, bad);
    if (bad) return false;
  }
  return true;
}

void utf8_append(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // For example, U+00E9 gives C3 (0xC0|3) and then A9 (0x80|0x29).
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string scalars_to_utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) utf8_append(out, c);
  return out;
}

std::u16string scalars_to_utf16(std::u32string_view scalars) {
  std::u16string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // For example, U+1F600 gives 0xF600, which becomes D83D (0xD800+0x3D) and DE00
      // (0xDC00+0x200).
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

std::u32string utf16_to_scalars(std::u16string_view utf16) {
  std::u32string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char16_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
      out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A high surrogate without a following low one, or a lone low surrogate, is replaced.
      out.push_back(kReplacement);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Step step = utf8_step(bytes.substr(i));
    // Valid sequences are copied byte for byte; an invalid subsequence becomes the three UTF-8
    // bytes of U+FFFD.
    if (step.valid) out.append(bytes.substr(i, step.length));
    else out.append("\xEF\xBF\xBD");
    i += step.length;
  }
  return out;
}

}  // namespace common
