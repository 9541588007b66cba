// Strings, numbers and literals of the strict JSON reader. One pass over the
// input held in memory; strings are scanned in word-sized steps and copied by
// ranges, since request lines are mostly one long text.

#include "json/scanner.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/hex.h"
#include "common/thread.h"
#include "common/utf.h"

namespace json {
namespace {

using namespace failure_text;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the well-formed UTF-8 sequence that starts at s[0] (a byte from
// 0x80 up), or 0 when it is not one: no overlong form, no surrogate, nothing
// above U+10FFFF.
size_t utf8_sequence_length(const unsigned char* s, size_t avail) {
  const unsigned char c = s[0];
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < avail && s[k] >= lo && s[k] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

#if !defined(__SSE2__)
// Index of the first byte in s[0..8) that a string scan must stop at ('"',
// '\\', a control byte or a byte from 0x80 up), or 8 when there is none.
inline size_t first_special_in_word(const char* s) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t x;
  std::memcpy(&x, s, 8);
  const uint64_t quote = x ^ (kOnes * '"');
  const uint64_t backslash = x ^ (kOnes * '\\');
  // Each term flags its lowest matching byte exactly (higher ones may be false
  // positives after a borrow), so the lowest flag overall is the right stop.
  uint64_t mask = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                  ((x - kOnes * 0x20) & ~x) | x;
  mask &= kHigh;
  if (mask == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(mask)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(mask)) / 8;
  }
}
#endif

// Writes the UTF-8 form of a scalar value (not a surrogate) at w.
inline char* encode_utf8(char* w, uint32_t cp) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

#if defined(__SSE2__)
// Bit k set when byte k of x is one a string scan must stop at. A signed
// compare with 0x20 catches the control bytes and, as negative numbers, every
// byte from 0x80 up.
inline unsigned special_mask16(__m128i x) {
  const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  const __m128i low_or_high = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), low_or_high)));
}
#endif

}  // namespace

ReadError Scanner::error() const {
  const std::string_view in = input();
  if (error_at_ == kAfter) {
    const auto [line, column] = position_after(in, after_);
    return ReadError{std::string(error_), line, column};
  }
  // The failing byte is the last one read: its own line (also when it is a
  // line feed) and its column counted from 1.
  const auto [line, column] = position_after(in, error_at_);
  return ReadError{std::string(error_), line, column + 1};
}

bool Scanner::parse_ident(const char* rest) {
  for (; *rest != '\0'; ++rest) {
    if (i_ == n_) return fail_at_end(kEofValue);
    if (s_[i_++] != *rest) return fail_at_taken(kExpectedIdent);
  }
  return true;
}

// After a backslash. Kept inside the string loop: request lines are long
// texts with escapes here and there, and a call per escape costs about 5% of
// their reading speed.
[[gnu::always_inline]] inline bool Scanner::parse_escape(char*& w) {
  if (i_ == n_) return fail_at_end(kEofString);
  switch (s_[i_++]) {
    case '"': *w++ = '"'; return true;
    case '\\': *w++ = '\\'; return true;
    case '/': *w++ = '/'; return true;
    case 'b': *w++ = '\b'; return true;
    case 'f': *w++ = '\f'; return true;
    case 'n': *w++ = '\n'; return true;
    case 'r': *w++ = '\r'; return true;
    case 't': *w++ = '\t'; return true;
    case 'u': return parse_unicode_escape(w);
    default: return fail_at_taken(kInvalidEscape);
  }
}

// Moves past plain string bytes (printable ASCII other than '"' and '\\') up
// to `limit`, copying them to `w` when it is given. A copy may write up to 16
// bytes past the last plain byte; the caller keeps room for that.
template <bool kCopy>
[[gnu::always_inline]] inline void Scanner::skip_plain(size_t limit, char*& w) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s_);
#if defined(__SSE2__)
  while (i_ + 16 <= limit) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + i_));
    if constexpr (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(w), x);
    const unsigned mask = special_mask16(x);
    if (mask != 0) {
      const auto k = static_cast<size_t>(std::countr_zero(mask));
      i_ += k;
      if constexpr (kCopy) w += k;
      return;
    }
    i_ += 16;
    if constexpr (kCopy) w += 16;
  }
#else
  if constexpr (!kCopy) {
    while (i_ + 8 <= limit) {
      const size_t k = first_special_in_word(s_ + i_);
      i_ += k;
      if (k < 8) break;
    }
  }
#endif
  while (i_ < limit) {
    const unsigned char c = bytes[i_];
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    if constexpr (kCopy) *w++ = static_cast<char>(c);
    ++i_;
  }
}

bool Scanner::parse_string(std::string& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s_);
  const size_t start = i_;
  bool malformed_utf8 = false;  // reported at the closing quote
  had_escape_ = false;
  char* none = nullptr;
  // Most strings have no escape: they are only scanned, then copied whole.
  for (;;) {
    skip_plain<false>(n_, none);
    if (i_ == n_) return fail_at_end(kEofString);
    const unsigned char c = bytes[i_];
    if (c == '"') {
      out.append(s_ + start, i_ - start);
      ++i_;
      if (malformed_utf8) return fail_at_taken(kInvalidUnicode);
      return true;
    }
    if (c == '\\') break;
    if (c < 0x20) {
      ++i_;
      return fail_at_taken(kControlCharacter);
    }
    const size_t len = utf8_sequence_length(bytes + i_, n_ - i_);
    malformed_utf8 |= len == 0;
    i_ += len == 0 ? 1 : len;
  }

  // An escape: the text is decoded into place. Escapes never make a string
  // longer, so its raw extent (up to the closing quote) bounds the decoded
  // text; 16 spare bytes take the overrun of the block copies.
  had_escape_ = true;
  const size_t base = out.size();
  const size_t extent = raw_extent(start);
  const size_t end = start + extent;  // the closing quote, or the end of input
  out.resize(base + extent + 16);
  char* const first = out.data() + base;
  std::memcpy(first, s_ + start, i_ - start);
  char* w = first + (i_ - start);
  const auto finish = [&](bool ok) {
    out.resize(base + static_cast<size_t>(w - first));
    return ok;
  };
  for (;;) {
    skip_plain<true>(end, w);
    if (i_ == n_) return finish(fail_at_end(kEofString));
    const unsigned char c = bytes[i_];
    // The scan stops at the closing quote found above; any other stop there,
    // or beyond it, would write past the room kept for the text.
    if (i_ >= end || c == '"') {
      if (i_ != end || c != '"') throw common::UnexpectedFailure("JSON string scan missed its closing quote");
      ++i_;
      return finish(malformed_utf8 ? fail_at_taken(kInvalidUnicode) : true);
    }
    if (c == '\\') {
      ++i_;
      if (!parse_escape(w)) return finish(false);
      continue;
    }
    if (c < 0x20) {
      ++i_;
      return finish(fail_at_taken(kControlCharacter));
    }
    const size_t len = utf8_sequence_length(bytes + i_, n_ - i_);
    if (len == 0) {
      malformed_utf8 = true;
      *w++ = static_cast<char>(c);
      ++i_;
    } else {
      std::memcpy(w, s_ + i_, len);
      w += len;
      i_ += len;
    }
  }
}

// Bytes from `from` (inside a string) up to its closing quote, or to the end of
// the input when there is none: the next '"' not escaped by an odd run of
// backslashes. Each backslash run is walked once, so this is linear.
size_t Scanner::raw_extent(size_t from) const {
  size_t k = from;
  for (;;) {
    const void* q = std::memchr(s_ + k, '"', n_ - k);
    if (q == nullptr) return n_ - from;
    const size_t quote = static_cast<size_t>(static_cast<const char*>(q) - s_);
    size_t run = quote;
    while (run > from && s_[run - 1] == '\\') --run;
    if ((quote - run) % 2 == 0) return quote - from;
    k = quote + 1;
  }
}

// Four hexadecimal digits, one at a time: a byte that is not one fails where it
// stands, even when the input ends soon after it.
bool Scanner::parse_hex4(uint32_t& value) {
  value = 0;
  for (int k = 0; k < 4; ++k) {
    if (i_ == n_) return fail_at_end(kEofString);
    const int h = common::hex_digit_value(s_[i_++]);
    if (h < 0) return fail_at_taken(kInvalidEscape);
    value = (value << 4) | static_cast<uint32_t>(h);
  }
  return true;
}

// After "\u".
bool Scanner::parse_unicode_escape(char*& w) {
  uint32_t first;
  if (!parse_hex4(first)) return false;
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_at_taken(kLoneSurrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    w = encode_utf8(w, first);
    return true;
  }
  // A leading surrogate must be followed at once by "\u" and a trailing one.
  for (char expected : {'\\', 'u'}) {
    if (i_ == n_) return fail_at_end(kEofString);
    if (s_[i_++] != expected) return fail_at_taken(kUnexpectedEndOfHex);
  }
  uint32_t second;
  if (!parse_hex4(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail_at_taken(kLoneSurrogate);
  w = encode_utf8(w, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  return true;
}

bool Scanner::parse_number(Number& out) {
  const size_t start = i_;
  const bool negative = s_[i_] == '-';
  if (negative) ++i_;
  if (i_ == n_) return fail_at_end(kEofValue);
  const char lead = s_[i_++];
  if (lead == '0') {
    if (i_ < n_ && is_digit(s_[i_])) return fail_at_peek(kInvalidNumber);
  } else if (lead >= '1' && lead <= '9') {
    while (i_ < n_ && is_digit(s_[i_])) ++i_;
  } else {
    return fail_at_taken(kInvalidNumber);
  }
  const size_t int_end = i_;
  bool integral = true;
  if (i_ < n_ && s_[i_] == '.') {
    integral = false;
    ++i_;
    if (i_ == n_) return fail_at_end(kEofValue);
    if (!is_digit(s_[i_])) return fail_at_peek(kInvalidNumber);
    while (i_ < n_ && is_digit(s_[i_])) ++i_;
  }
  const size_t mantissa_end = i_;
  int64_t exponent = 0;  // saturated far beyond any double's range
  // Whether the mantissa is all zeros, looked at once: asking again for every
  // further exponent digit would make a long zero mantissa with a long
  // exponent cost the product of their lengths.
  int mantissa_zero = -1;  // -1: not looked at yet
  if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
    integral = false;
    ++i_;
    bool exponent_negative = false;
    if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) exponent_negative = s_[i_++] == '-';
    if (i_ == n_) return fail_at_end(kEofValue);
    if (!is_digit(s_[i_++])) return fail_at_taken(kInvalidNumber);
    exponent = s_[i_ - 1] - '0';
    while (i_ < n_ && is_digit(s_[i_])) {
      ++i_;
      if (exponent < 1'000'000'000'000) exponent = exponent * 10 + (s_[i_ - 1] - '0');
      // An exponent beyond 32 bits cannot be anything but zero or too large:
      // a nonzero mantissa fails at once.
      if (!exponent_negative && exponent > INT32_MAX) {
        if (mantissa_zero < 0) mantissa_zero = mantissa_is_zero(start, mantissa_end) ? 1 : 0;
        if (mantissa_zero == 0) return fail_at_taken(kNumberOutOfRange);
      }
    }
    if (exponent_negative) exponent = -exponent;
  }

  if (integral) {
    uint64_t magnitude = 0;
    bool fits = true;
    for (size_t k = negative ? start + 1 : start; k < int_end; ++k) {
      const auto digit = static_cast<uint64_t>(s_[k] - '0');
      if (magnitude > (UINT64_MAX - digit) / 10) {
        fits = false;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    if (fits) {
      if (!negative) {
        out = magnitude;
        return true;
      }
      if (magnitude == 0) {
        out = -0.0;
        return true;
      }
      if (magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
        out = static_cast<int64_t>(0 - magnitude);
        return true;
      }
    }
  }

  double value = 0;
  const auto r = std::from_chars(s_ + start, s_ + i_, value);
  if (r.ec == std::errc::result_out_of_range) {
    if (decimal_magnitude(start, int_end, mantissa_end, exponent) >= 0) return fail_at_taken(kNumberOutOfRange);
    value = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != s_ + i_) {
    // The grammar was checked above; this is not expected to happen.
    return fail_at_taken(kInvalidNumber);
  }
  out = value;
  return true;
}

bool Scanner::mantissa_is_zero(size_t start, size_t end) const {
  for (size_t k = start; k < end; ++k) {
    if (s_[k] >= '1' && s_[k] <= '9') return false;
  }
  return true;
}

// The power of ten of the leading nonzero digit (sign ignored); only its sign
// matters, to tell a number too large from one too small.
int64_t Scanner::decimal_magnitude(size_t start, size_t int_end, size_t mantissa_end, int64_t exponent) const {
  size_t k = start;
  if (s_[k] == '-') ++k;
  for (; k < mantissa_end; ++k) {
    if (s_[k] >= '1' && s_[k] <= '9') {
      // Integer digits count down to 0 before the point, fraction digits from -1.
      const int64_t power = k < int_end ? static_cast<int64_t>(int_end - k - 1) : -static_cast<int64_t>(k - int_end);
      return power + exponent;
    }
  }
  return INT64_MIN;  // all zeros
}

}  // namespace json
