#include "common/utf.h"

namespace common {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar at `i`; advances `i` past it (or past the bad bytes).
char32_t decode_one(std::string_view s, size_t& i, bool& bad) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  bad = false;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    bad = true;
    return kReplacement;
  }
  size_t k = 1;
  for (; k < len; ++k) {
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) break;
    char32_t next = (cp << 6) | (byte(i + k) & 0x3F);
    // Reject overlong forms, surrogates and values past U+10FFFF as early
    // as the second byte shows them.
    if (k == 1) {
      unsigned char b1 = byte(i + 1);
      if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F) || (b0 == 0xF0 && b1 < 0x90) ||
          (b0 == 0xF4 && b1 > 0x8F)) {
        break;
      }
    }
    cp = next;
  }
  if (k < len || cp < min) {
    i += k;
    bad = true;
    return kReplacement;
  }
  i += len;
  return cp;
}

}  // namespace

std::u32string utf8_to_scalars(std::string_view utf8) {
  std::u32string out;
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

std::string scalars_to_utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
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
      out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(kReplacement);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

}  // namespace common
