#pragma once
// The byte-level half of the strict JSON reader: whitespace, literals, strings
// and numbers, the failure texts, and where each failure was found. Readers of
// structure drive it: the generic value reader below (through which json::read
// builds a BufferedValue and json::read_compact writes the compact form) and
// the cleanup plan reader, which stops at the first value of the wrong shape.
//
// Failure positions: a failure found at a byte (the next one looked at, or one
// just taken) is placed at that byte: its line, and its column counted from 1.
// A failure at the end of the input is placed after all of it. A reader of a
// particular input may also place its own failure after the bytes it has read
// so far (`fail_after`).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "json/reader.h"

namespace json {

namespace failure_text {
inline constexpr char kEofValue[] = "EOF while parsing a value";
inline constexpr char kEofObject[] = "EOF while parsing an object";
inline constexpr char kEofList[] = "EOF while parsing a list";
inline constexpr char kEofString[] = "EOF while parsing a string";
inline constexpr char kExpectedColon[] = "expected `:`";
inline constexpr char kExpectedListCommaOrEnd[] = "expected `,` or `]`";
inline constexpr char kExpectedObjectCommaOrEnd[] = "expected `,` or `}`";
inline constexpr char kExpectedIdent[] = "expected ident";
inline constexpr char kExpectedValue[] = "expected value";
inline constexpr char kKeyMustBeString[] = "key must be a string";
inline constexpr char kTrailingComma[] = "trailing comma";
inline constexpr char kTrailingCharacters[] = "trailing characters";
inline constexpr char kInvalidEscape[] = "invalid escape";
inline constexpr char kControlCharacter[] = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr char kInvalidUnicode[] = "invalid unicode code point";
inline constexpr char kLoneSurrogate[] = "lone leading surrogate in hex escape";
inline constexpr char kUnexpectedEndOfHex[] = "unexpected end of hex escape";
inline constexpr char kInvalidNumber[] = "invalid number";
inline constexpr char kNumberOutOfRange[] = "number out of range";
inline constexpr char kRecursionLimit[] = "recursion limit exceeded";
}  // namespace failure_text

// A number as the reading rules give it: unsigned, signed (below zero only) or
// a finite double.
using Number = std::variant<uint64_t, int64_t, double>;

class Scanner {
 public:
  explicit Scanner(std::string_view input) : s_(input.data()), n_(input.size()) {}

  std::string_view input() const { return {s_, n_}; }
  size_t offset() const { return i_; }
  bool at_end() const { return i_ == n_; }
  // The next byte; only when not at the end.
  char peek() const { return s_[i_]; }
  void advance() { ++i_; }
  void skip_space() {
    while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // Each failure returns false, for `return sc.fail_...(...)`. The message is
  // kept as a view until error() copies it: its text must live that long (the
  // texts above do).
  // At the next byte, not yet taken, or at the end when there is none.
  bool fail_at_peek(std::string_view message) { return i_ < n_ ? fail(message, i_) : fail_at_end(message); }
  // At the byte just taken.
  bool fail_at_taken(std::string_view message) { return fail(message, i_ - 1); }
  // After all of the input.
  bool fail_at_end(std::string_view message) { return fail_after(message, n_); }
  // After the first `consumed` bytes: where a reader of a particular input
  // stood when it refused what it had read.
  bool fail_after(std::string_view message, size_t consumed) {
    fail(message, kAfter);
    after_ = consumed;
    return false;
  }

  // The line and column of the failure.
  ReadError error() const;

  // After the first letter of a literal: the rest of it.
  bool parse_ident(const char* rest);
  // After the opening quote: the rest of the string through its closing
  // quote, escapes decoded and appended to `out`.
  bool parse_string(std::string& out);
  // Whether the last string read had an escape. Without one its decoded text
  // holds no '"', '\\' or control character.
  bool last_string_had_escape() const { return had_escape_; }
  // At '-' or a digit: the whole number.
  bool parse_number(Number& out);

 private:
  static constexpr size_t kAfter = SIZE_MAX - 1;

  bool fail(std::string_view message, size_t at) {
    error_ = message;
    error_at_ = at;
    return false;
  }

  size_t raw_extent(size_t from) const;
  template <bool kCopy>
  void skip_plain(size_t limit, char*& w);
  bool parse_escape(char*& w);
  bool parse_hex4(uint32_t& value);
  bool parse_unicode_escape(char*& w);
  bool mantissa_is_zero(size_t start, size_t end) const;
  int64_t decimal_magnitude(size_t start, size_t int_end, size_t mantissa_end, int64_t exponent) const;

  const char* s_;
  size_t n_;
  size_t i_ = 0;
  bool had_escape_ = false;
  std::string_view error_;
  size_t error_at_ = 0;
  size_t after_ = 0;
};

// Reads one JSON value, the whitespace before it included, and reports it to
// `handler` as events in input order:
//   on_null(end), on_bool(b, end), on_number(const Number&, end)
//   string_target() -> std::string& to decode into, then on_string(end)
//   begin_array() -> Mark, array_comma(), end_array(Mark&, end)
//   begin_object() -> Mark, key_target() -> std::string&, on_key(Mark&, key_end),
//     object_comma(), end_object(Mark&, end)
// where `end` is the offset just past the value (or key). A failure stops the
// reading at once; the scanner holds it.
template <class Handler>
bool read_value(Scanner& sc, Handler& handler, int depth = 0) {
  namespace ft = failure_text;
  sc.skip_space();
  if (sc.at_end()) return sc.fail_at_peek(ft::kEofValue);
  switch (sc.peek()) {
    case 'n':
      sc.advance();
      if (!sc.parse_ident("ull")) return false;
      handler.on_null(sc.offset());
      return true;
    case 't':
      sc.advance();
      if (!sc.parse_ident("rue")) return false;
      handler.on_bool(true, sc.offset());
      return true;
    case 'f':
      sc.advance();
      if (!sc.parse_ident("alse")) return false;
      handler.on_bool(false, sc.offset());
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
    case '9': {
      Number number;
      if (!sc.parse_number(number)) return false;
      handler.on_number(number, sc.offset());
      return true;
    }
    case '"':
      sc.advance();
      if (!sc.parse_string(handler.string_target())) return false;
      handler.on_string(sc.offset());
      return true;
    case '[': {
      if (depth + 1 > MAX_JSON_NESTING) return sc.fail_at_peek(ft::kRecursionLimit);
      sc.advance();
      auto mark = handler.begin_array();
      sc.skip_space();
      if (sc.at_end()) return sc.fail_at_peek(ft::kEofList);
      if (sc.peek() != ']') {
        for (;;) {
          if (!read_value(sc, handler, depth + 1)) return false;
          sc.skip_space();
          if (sc.at_end()) return sc.fail_at_peek(ft::kEofList);
          if (sc.peek() == ']') break;
          if (sc.peek() != ',') return sc.fail_at_peek(ft::kExpectedListCommaOrEnd);
          sc.advance();
          sc.skip_space();
          if (sc.at_end()) return sc.fail_at_peek(ft::kEofValue);
          if (sc.peek() == ']') return sc.fail_at_peek(ft::kTrailingComma);
          handler.array_comma();
        }
      }
      sc.advance();
      handler.end_array(mark, sc.offset());
      return true;
    }
    case '{': {
      if (depth + 1 > MAX_JSON_NESTING) return sc.fail_at_peek(ft::kRecursionLimit);
      sc.advance();
      auto mark = handler.begin_object();
      sc.skip_space();
      if (sc.at_end()) return sc.fail_at_peek(ft::kEofObject);
      if (sc.peek() != '}') {
        if (sc.peek() != '"') return sc.fail_at_peek(ft::kKeyMustBeString);
        for (;;) {
          sc.advance();  // the key's opening quote
          if (!sc.parse_string(handler.key_target())) return false;
          handler.on_key(mark, sc.offset());
          sc.skip_space();
          if (sc.at_end()) return sc.fail_at_peek(ft::kEofObject);
          if (sc.peek() != ':') return sc.fail_at_peek(ft::kExpectedColon);
          sc.advance();
          if (!read_value(sc, handler, depth + 1)) return false;
          sc.skip_space();
          if (sc.at_end()) return sc.fail_at_peek(ft::kEofObject);
          if (sc.peek() == '}') break;
          if (sc.peek() != ',') return sc.fail_at_peek(ft::kExpectedObjectCommaOrEnd);
          sc.advance();
          sc.skip_space();
          if (sc.at_end()) return sc.fail_at_peek(ft::kEofValue);
          if (sc.peek() == '}') return sc.fail_at_peek(ft::kTrailingComma);
          if (sc.peek() != '"') return sc.fail_at_peek(ft::kKeyMustBeString);
          handler.object_comma();
        }
      }
      sc.advance();
      handler.end_object(mark, sc.offset());
      return true;
    }
    default:
      return sc.fail_at_peek(ft::kExpectedValue);
  }
}

// Reads `input` as exactly one JSON value with nothing but whitespace after it.
template <class Handler>
bool read_document(Scanner& sc, Handler& handler) {
  if (!read_value(sc, handler)) return false;
  sc.skip_space();
  if (!sc.at_end()) return sc.fail_at_peek(failure_text::kTrailingCharacters);
  return true;
}

}  // namespace json
