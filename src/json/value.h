#pragma once
// The JSON value model of everything the bridge writes, and its writer.
//
// Objects keep their keys in ascending byte order (std::string compares as
// unsigned bytes), each key once; inserting an existing key replaces its value.
// Numbers are unsigned 64-bit, signed 64-bit (used for values below zero only)
// or finite doubles. A value may also be compact JSON text written earlier by
// these same rules, which the writer copies verbatim.

#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class Value;

// Compact JSON text already written by the rules of this writer (a document
// read with json::read_compact, say), held as text so that a large document is
// never turned into a tree. Copies share the text. Equal only to the same text.
class CompactText {
 public:
  explicit CompactText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  std::string_view text() const { return *text_; }
  friend bool operator==(const CompactText& a, const CompactText& b) { return a.text() == b.text(); }

 private:
  std::shared_ptr<const std::string> text_;
};

using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  using Storage =
      std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string, Array, Object, CompactText>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}                     // NOLINT
  Value(bool b) : v_(b) {}                                   // NOLINT
  Value(uint64_t u) : v_(u) {}                               // NOLINT
  Value(unsigned u) : v_(static_cast<uint64_t>(u)) {}        // NOLINT
  // A signed integer is kept signed only below zero.
  Value(int64_t i) : v_(i < 0 ? Storage(i) : Storage(static_cast<uint64_t>(i))) {}  // NOLINT
  Value(int i) : Value(static_cast<int64_t>(i)) {}           // NOLINT
  Value(double d) : v_(d) {}                                 // NOLINT
  Value(std::string s) : v_(std::move(s)) {}                 // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}          // NOLINT
  Value(const char* s) : v_(std::string(s)) {}               // NOLINT
  Value(Array a) : v_(std::move(a)) {}                       // NOLINT
  Value(Object o) : v_(std::move(o)) {}                      // NOLINT
  Value(CompactText t) : v_(std::move(t)) {}                 // NOLINT

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  template <class T>
  bool is() const { return std::holds_alternative<T>(v_); }
  template <class T>
  const T& as() const { return std::get<T>(v_); }
  template <class T>
  T& as() { return std::get<T>(v_); }

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  Storage v_;
};

// Appends the compact form of `value` to `out` (no whitespace anywhere).
void write(std::string& out, const Value& value);
// The compact form of `value`.
std::string to_string(const Value& value);
// Appends a JSON string literal for the UTF-8 text `s`, with the escapes of the
// writing rules ('"', '\\', \b \t \n \f \r, other controls as \u00xx).
void write_string(std::string& out, std::string_view s);
// Appends a finite double by the floating-point rules (1.0, 0.001, 1e+16, 1.5e-7, -0.0).
void write_double(std::string& out, double d);

namespace detail {
template <class Int>
void append_decimal(std::string& out, Int v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const auto n = static_cast<size_t>(r.ptr - buf);
  if (n == 1) {
    out += buf[0];  // small numbers are common: the cheapest append
  } else {
    out.append(buf, n);
  }
}
}  // namespace detail

// Appends an integer in decimal, a minus sign before one below zero. Inline:
// the compact reader writes every number it reads through here.
inline void write_integer(std::string& out, uint64_t v) { detail::append_decimal(out, v); }
inline void write_integer(std::string& out, int64_t v) { detail::append_decimal(out, v); }

// Bytes that a string literal cannot carry unchanged: controls, '"' and '\\'.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace json
