// The compact JSON writer: every line the bridge puts on standard output goes
// through here.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "json/value.h"

namespace json {
namespace {

void write_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, sizeof esc);
    }
  }
}

// Visitor over a Value's storage that appends compact JSON with no spaces to out. Arrays and
// objects recurse by visiting each element with this same visitor, so nested values are written
// depth first.
struct Writer {
  std::string& out;

  void operator()(std::nullptr_t) const { out += "null"; }
  void operator()(bool b) const { out += b ? "true" : "false"; }
  void operator()(uint64_t u) const { write_integer(out, u); }
  void operator()(int64_t i) const { write_integer(out, i); }
  void operator()(double d) const { write_double(out, d); }
  void operator()(const std::string& s) const { write_string(out, s); }
  void operator()(const CompactText& t) const {
    // A large text (a whole backend reply) is most of the line: make room for
    // the rest of the line too, so that what follows it does not copy it again.
    constexpr size_t kLarge = 64 * 1024, kRoomAfter = 4096;
    // Example: with 10 KiB already written and a 100 KiB text, if the spare capacity is under 104
    // KiB, capacity grows to the larger of 114 KiB and double the old capacity. Texts under 64 KiB
    // rely on the string's ordinary growth.
    if (t.text().size() >= kLarge && out.capacity() - out.size() < t.text().size() + kRoomAfter) {
      out.reserve(std::max(out.size() + t.text().size() + kRoomAfter, 2 * out.capacity()));
    }
    out += t.text();
  }
  void operator()(const Array& a) const {
    out += '[';
    bool first = true;
    for (const Value& v : a) {
      // The comma goes before every element but the first, so an empty array yields [].
      if (!first) out += ',';
      first = false;
      std::visit(*this, v.storage());
    }
    out += ']';
  }
  void operator()(const Object& o) const {
    // std::map<std::string> already iterates in ascending unsigned byte order.
    out += '{';
    bool first = true;
    for (const auto& [key, v] : o) {
      if (!first) out += ',';
      first = false;
      write_string(out, key);
      out += ':';
      std::visit(*this, v.storage());
    }
    out += '}';
  }
};

}  // namespace

// Copies each run of bytes that need no escape in one append, then the escape for the byte that
// ended the run. start marks the first byte not yet copied, and the final append flushes the tail.
void write_string(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) continue;
    out.append(s.data() + start, i - start);
    write_escape(out, c);
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The sign is written first and d made positive, so negative zero comes out as -0.0 and
  // everything below works on the magnitude.
  if (std::signbit(d)) {
    out += '-';
    d = -d;
  }
  if (d == 0) {
    out += "0.0";
    return;
  }
  // Scientific form gives the shortest round-trip digits as d1[.d2...dn]e±XX.
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e_pos = sci.find('e');
  std::string digits;
  digits.reserve(20);
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars does not accept a leading plus sign, so it is dropped before the exponent is
  // parsed.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  const int n = static_cast<int>(digits.size());
  // Exponents from -5 to 15 print without an exponent. For example, 100 is 1e+02 with digits 1,
  // giving 100.0. 1234.5 is 1.2345e+03, giving 1234 then .5. 0.00012 is 1.2e-04, giving 0. then
  // three zeros then 12.
  if (exp >= -5 && exp <= 15) {
    if (exp >= n - 1) {
      out += digits;
      out.append(static_cast<size_t>(exp - (n - 1)), '0');
      out += ".0";
    } else if (exp >= 0) {
      out.append(digits, 0, static_cast<size_t>(exp + 1));
      out += '.';
      out.append(digits, static_cast<size_t>(exp + 1));
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    }
    return;
  }
  // Outside that range the mantissa keeps its point after the first digit, and the exponent's
  // magnitude is written as an integer after e+ or e-, so 1.5e-07 becomes 1.5e-7.
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exp < 0 ? "e-" : "e+";
  write_integer(out, static_cast<uint64_t>(exp < 0 ? -exp : exp));
}

void write(std::string& out, const Value& value) { std::visit(Writer{out}, value.storage()); }

std::string to_string(const Value& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace json
