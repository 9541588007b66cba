#pragma once
// The strict JSON reader that every JSON input of the program goes through:
// request lines, the backend's reply to an upload and the cleanup plan.
//
// One value, optional whitespace (space, tab, LF, CR) around it, RFC 8259
// grammar, strings valid UTF-8 after escape decoding, at most 127 levels of
// nesting. Numbers: unsigned 64-bit when written without '-', fraction and
// exponent and in range; signed 64-bit when negative (from -2^63 to -1) without
// fraction and exponent; a double otherwise (also -0); a magnitude too large for
// a double fails, one too small gives zero.
//
// A failure is placed at the byte where it was found (its line, and its column
// counted from 1), or after the whole input when the input ended too early.
// The byte-level part of the reader, for readers of one particular input, is
// in json/scanner.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "json/value.h"

namespace json {

inline constexpr int MAX_JSON_NESTING = 127;

class BufferedValue;
// An object keeps its pairs in input order, repeated keys included.
struct BufferedPair;
using BufferedArray = std::vector<BufferedValue>;
using BufferedObject = std::vector<BufferedPair>;

class BufferedValue {
 public:
  using Storage = std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string,
                               BufferedArray, BufferedObject>;

  // Defined below, once BufferedPair is complete.
  BufferedValue();
  explicit BufferedValue(Storage v, size_t end = 0);

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  template <class T>
  bool is() const { return std::holds_alternative<T>(v_); }
  template <class T>
  const T& as() const { return std::get<T>(v_); }
  template <class T>
  T& as() { return std::get<T>(v_); }

  // Byte offset just past the value's last byte in the input it was read from.
  size_t end() const { return end_; }

 private:
  Storage v_;
  size_t end_ = 0;
};

struct BufferedPair {
  std::string key;
  // Byte offset just past the key's closing quote in the input.
  size_t key_end = 0;
  BufferedValue value;
};

inline BufferedValue::BufferedValue() : v_(nullptr) {}
inline BufferedValue::BufferedValue(Storage v, size_t end) : v_(std::move(v)), end_(end) {}

// A reading failure: one of the reader's fixed texts ("EOF while parsing a
// value", "trailing comma", ...) and the position at which it was found.
struct ReadError {
  std::string message;
  uint64_t line = 0;
  uint64_t column = 0;
};

// Line and column (bytes) after the first `consumed` bytes of `input` have been
// read: line is 1 + the line feeds among them, column the bytes read on the
// last line.
std::pair<uint64_t, uint64_t> position_after(std::string_view input, size_t consumed);

// Reads `input` as exactly one JSON value.
common::Result<BufferedValue, ReadError> read(std::string_view input);

// Reads `input` by the same rules, failing exactly where `read` fails, and
// returns the value in the writer's compact form: the text that
// `to_string(to_value(*read(input)))` gives, built in one pass without a value
// tree (objects sorted by key, a repeated key keeping its last value, numbers
// and strings written by the writer's rules).
common::Result<std::string, ReadError> read_compact(std::string_view input);

// The value model of the writer; an object's repeated key keeps its last value.
Value to_value(BufferedValue value);

}  // namespace json
