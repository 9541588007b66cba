// The strict JSON reader. One pass over the input held in memory; strings are
// scanned in word-sized steps and copied by ranges, since request lines are
// mostly one long text.
//
// Failure positions: a failure found on looking at byte k (not yet taken) is
// placed after k + 1 bytes, one found after taking bytes up to k likewise, and
// one at the end of the input after all of it; `position_after` turns that
// count into line and column.

#include "json/reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>
#include <system_error>

#include "common/hex.h"
#include "common/utf.h"

namespace json {
namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kInvalidUnicode = "invalid unicode code point";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

class Parser {
 public:
  explicit Parser(std::string_view in) : s_(in.data()), n_(in.size()) {}

  bool parse_document(BufferedValue& out) {
    if (!parse_value(out, 0)) return false;
    skip_space();
    if (i_ < n_) return fail_at_peek(kTrailingCharacters);
    return true;
  }

  const char* error() const { return error_; }
  size_t error_consumed() const { return error_consumed_; }

 private:
  // The failure was found on looking at the next byte, not yet taken.
  bool fail_at_peek(const char* message) {
    error_ = message;
    error_consumed_ = std::min(i_ + 1, n_);
    return false;
  }
  // The failure was found on the byte just taken (or at the end of input).
  bool fail_here(const char* message) {
    error_ = message;
    error_consumed_ = i_;
    return false;
  }

  void skip_space() {
    while (i_ < n_ && is_space(s_[i_])) ++i_;
  }

  bool parse_value(BufferedValue& out, int depth) {
    skip_space();
    if (i_ == n_) return fail_at_peek(kEofValue);
    switch (s_[i_]) {
      case 'n':
        ++i_;
        if (!parse_ident("ull")) return false;
        out = BufferedValue(nullptr, i_);
        return true;
      case 't':
        ++i_;
        if (!parse_ident("rue")) return false;
        out = BufferedValue(true, i_);
        return true;
      case 'f':
        ++i_;
        if (!parse_ident("alse")) return false;
        out = BufferedValue(false, i_);
        return true;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return parse_number(out);
      case '"': {
        ++i_;
        std::string text;
        if (!parse_string(text)) return false;
        out = BufferedValue(std::move(text), i_);
        return true;
      }
      case '[':
        if (depth + 1 > MAX_JSON_NESTING) return fail_at_peek(kRecursionLimit);
        ++i_;
        return parse_array(out, depth + 1);
      case '{':
        if (depth + 1 > MAX_JSON_NESTING) return fail_at_peek(kRecursionLimit);
        ++i_;
        return parse_object(out, depth + 1);
      default:
        return fail_at_peek(kExpectedValue);
    }
  }

  bool parse_ident(const char* rest) {
    for (; *rest != '\0'; ++rest) {
      if (i_ == n_) return fail_here(kEofValue);
      if (s_[i_++] != *rest) return fail_here(kExpectedIdent);
    }
    return true;
  }

  // Elements and pairs gather on stacks shared by all levels and move into a
  // container of the exact size once it is complete: one allocation per
  // array or object instead of repeated growth.
  bool parse_array(BufferedValue& out, int depth) {
    const size_t base = items_.size();
    skip_space();
    if (i_ == n_) return fail_at_peek(kEofList);
    if (s_[i_] != ']') {
      for (;;) {
        BufferedValue item;
        if (!parse_value(item, depth)) return false;
        items_.push_back(std::move(item));
        skip_space();
        if (i_ == n_) return fail_at_peek(kEofList);
        if (s_[i_] == ']') break;
        if (s_[i_] != ',') return fail_at_peek(kExpectedListCommaOrEnd);
        ++i_;
        skip_space();
        if (i_ == n_) return fail_at_peek(kEofValue);
        if (s_[i_] == ']') return fail_at_peek(kTrailingComma);
      }
    }
    ++i_;
    const auto first = items_.begin() + static_cast<std::ptrdiff_t>(base);
    BufferedArray items(std::make_move_iterator(first), std::make_move_iterator(items_.end()));
    items_.erase(first, items_.end());
    out = BufferedValue(std::move(items), i_);
    return true;
  }

  bool parse_object(BufferedValue& out, int depth) {
    const size_t base = pairs_.size();
    skip_space();
    if (i_ == n_) return fail_at_peek(kEofObject);
    if (s_[i_] != '}') {
      if (s_[i_] != '"') return fail_at_peek(kKeyMustBeString);
      for (;;) {
        ++i_;  // the key's opening quote
        BufferedPair pair;
        if (!parse_string(pair.key)) return false;
        pair.key_end = i_;
        skip_space();
        if (i_ == n_) return fail_at_peek(kEofObject);
        if (s_[i_] != ':') return fail_at_peek(kExpectedColon);
        ++i_;
        if (!parse_value(pair.value, depth)) return false;
        pairs_.push_back(std::move(pair));
        skip_space();
        if (i_ == n_) return fail_at_peek(kEofObject);
        if (s_[i_] == '}') break;
        if (s_[i_] != ',') return fail_at_peek(kExpectedObjectCommaOrEnd);
        ++i_;
        skip_space();
        if (i_ == n_) return fail_at_peek(kEofValue);
        if (s_[i_] == '}') return fail_at_peek(kTrailingComma);
        if (s_[i_] != '"') return fail_at_peek(kKeyMustBeString);
      }
    }
    ++i_;
    const auto first = pairs_.begin() + static_cast<std::ptrdiff_t>(base);
    BufferedObject pairs(std::make_move_iterator(first), std::make_move_iterator(pairs_.end()));
    pairs_.erase(first, pairs_.end());
    out = BufferedValue(std::move(pairs), i_);
    return true;
  }

  // Reads the rest of a string whose opening quote has been taken, through
  // its closing quote, decoding escapes into `out`.
  bool parse_string(std::string& out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(s_);
    size_t start = i_;
    bool malformed_utf8 = false;  // reported at the closing quote
    for (;;) {
      // Skip plain ASCII in bulk.
      while (i_ + 8 <= n_) {
        const size_t k = first_special_in_word(s_ + i_);
        i_ += k;
        if (k < 8) break;
      }
      while (i_ < n_) {
        const unsigned char c = bytes[i_];
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      if (i_ == n_) return fail_here(kEofString);
      const unsigned char c = bytes[i_];
      if (c == '"') {
        out.append(s_ + start, i_ - start);
        ++i_;
        if (malformed_utf8) return fail_here(kInvalidUnicode);
        return true;
      }
      if (c == '\\') {
        // Escapes never make a string longer, so its raw extent bounds the
        // decoded text: one allocation instead of repeated growth.
        if (out.empty()) out.reserve(raw_extent(start));
        out.append(s_ + start, i_ - start);
        ++i_;
        if (!parse_escape(out)) return false;
        start = i_;
        continue;
      }
      if (c < 0x20) {
        ++i_;
        return fail_here(kControlCharacter);
      }
      const size_t len = utf8_sequence_length(bytes + i_, n_ - i_);
      if (len == 0) {
        malformed_utf8 = true;
        ++i_;
      } else {
        i_ += len;
      }
    }
  }

  // Bytes from `from` (inside a string) up to its closing quote, or to the
  // end of the input when there is none: the next '"' not escaped by an odd
  // run of backslashes. Each backslash run is walked once, so this is linear.
  size_t raw_extent(size_t from) const {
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

  // After a backslash.
  bool parse_escape(std::string& out) {
    if (i_ == n_) return fail_here(kEofString);
    switch (s_[i_++]) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': return parse_unicode_escape(out);
      default: return fail_here(kInvalidEscape);
    }
  }

  bool parse_hex4(uint32_t& value) {
    if (n_ - i_ < 4) {
      i_ = n_;
      return fail_here(kEofString);
    }
    value = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = common::hex_digit_value(s_[i_++]);
      if (h < 0) return fail_here(kInvalidEscape);
      value = (value << 4) | static_cast<uint32_t>(h);
    }
    return true;
  }

  // After "\u".
  bool parse_unicode_escape(std::string& out) {
    uint32_t first;
    if (!parse_hex4(first)) return false;
    if (first >= 0xDC00 && first <= 0xDFFF) return fail_here(kLoneSurrogate);
    if (first < 0xD800 || first > 0xDBFF) {
      common::utf8_append(out, first);
      return true;
    }
    // A leading surrogate must be followed at once by "\u" and a trailing one.
    for (char expected : {'\\', 'u'}) {
      if (i_ == n_) return fail_here(kEofString);
      if (s_[i_++] != expected) return fail_here(kUnexpectedEndOfHex);
    }
    uint32_t second;
    if (!parse_hex4(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) return fail_here(kLoneSurrogate);
    common::utf8_append(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    return true;
  }

  bool parse_number(BufferedValue& out) {
    const size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ == n_) return fail_here(kEofValue);
    const char lead = s_[i_++];
    if (lead == '0') {
      if (i_ < n_ && is_digit(s_[i_])) return fail_at_peek(kInvalidNumber);
    } else if (lead >= '1' && lead <= '9') {
      while (i_ < n_ && is_digit(s_[i_])) ++i_;
    } else {
      return fail_here(kInvalidNumber);
    }
    const size_t int_end = i_;
    bool integral = true;
    if (i_ < n_ && s_[i_] == '.') {
      integral = false;
      ++i_;
      if (i_ == n_) return fail_at_peek(kEofValue);
      if (!is_digit(s_[i_])) return fail_at_peek(kInvalidNumber);
      while (i_ < n_ && is_digit(s_[i_])) ++i_;
    }
    const size_t mantissa_end = i_;
    int64_t exponent = 0;  // saturated far beyond any double's range
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integral = false;
      ++i_;
      bool exponent_negative = false;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) exponent_negative = s_[i_++] == '-';
      if (i_ == n_) return fail_here(kEofValue);
      if (!is_digit(s_[i_++])) return fail_here(kInvalidNumber);
      exponent = s_[i_ - 1] - '0';
      while (i_ < n_ && is_digit(s_[i_])) {
        ++i_;
        if (exponent < 1'000'000'000'000) exponent = exponent * 10 + (s_[i_ - 1] - '0');
        // An exponent beyond 32 bits cannot be anything but zero or too large:
        // a nonzero mantissa fails at once.
        if (!exponent_negative && exponent > INT32_MAX && !mantissa_is_zero(start, mantissa_end)) {
          return fail_here(kNumberOutOfRange);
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
          out = BufferedValue(magnitude, i_);
          return true;
        }
        if (magnitude == 0) {
          out = BufferedValue(-0.0, i_);
          return true;
        }
        if (magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
          out = BufferedValue(static_cast<int64_t>(0 - magnitude), i_);
          return true;
        }
      }
    }

    double value = 0;
    const auto r = std::from_chars(s_ + start, s_ + i_, value);
    if (r.ec == std::errc::result_out_of_range) {
      if (decimal_magnitude(start, int_end, mantissa_end, exponent) >= 0) return fail_here(kNumberOutOfRange);
      value = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != s_ + i_) {
      // The grammar was checked above; this is not expected to happen.
      return fail_here(kInvalidNumber);
    }
    out = BufferedValue(value, i_);
    return true;
  }

  bool mantissa_is_zero(size_t start, size_t end) const {
    for (size_t k = start; k < end; ++k) {
      if (s_[k] >= '1' && s_[k] <= '9') return false;
    }
    return true;
  }

  // The power of ten of the leading nonzero digit (sign ignored); only its
  // sign matters, to tell a number too large from one too small.
  int64_t decimal_magnitude(size_t start, size_t int_end, size_t mantissa_end, int64_t exponent) const {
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

  const char* s_;
  size_t n_;
  size_t i_ = 0;
  const char* error_ = nullptr;
  size_t error_consumed_ = 0;
  std::vector<BufferedValue> items_;
  std::vector<BufferedPair> pairs_;
};

}  // namespace

std::pair<uint64_t, uint64_t> position_after(std::string_view input, size_t consumed) {
  consumed = std::min(consumed, input.size());
  const std::string_view head = input.substr(0, consumed);
  const size_t last_lf = head.rfind('\n');
  const uint64_t line = 1 + static_cast<uint64_t>(std::count(head.begin(), head.end(), '\n'));
  const uint64_t column = last_lf == std::string_view::npos ? consumed : consumed - last_lf - 1;
  return {line, column};
}

common::Result<BufferedValue, ReadError> read(std::string_view input) {
  Parser parser(input);
  BufferedValue value;
  if (!parser.parse_document(value)) {
    const auto [line, column] = position_after(input, parser.error_consumed());
    return common::Err<ReadError>{ReadError{parser.error(), line, column}};
  }
  return value;
}

Value to_value(BufferedValue value) {
  struct Convert {
    Value operator()(std::nullptr_t) const { return Value(); }
    Value operator()(bool b) const { return Value(b); }
    Value operator()(uint64_t u) const { return Value(u); }
    Value operator()(int64_t i) const { return Value(i); }
    Value operator()(double d) const { return Value(d); }
    Value operator()(std::string& s) const { return Value(std::move(s)); }
    Value operator()(BufferedArray& items) const {
      Array out;
      out.reserve(items.size());
      for (BufferedValue& item : items) out.push_back(to_value(std::move(item)));
      return Value(std::move(out));
    }
    Value operator()(BufferedObject& pairs) const {
      Object out;
      for (BufferedPair& pair : pairs) out.insert_or_assign(std::move(pair.key), to_value(std::move(pair.value)));
      return Value(std::move(out));
    }
  };
  return std::visit(Convert{}, value.storage());
}

}  // namespace json
