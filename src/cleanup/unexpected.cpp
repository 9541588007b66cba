/*
 * Names a JSON value for a type-mismatch message by the variant it holds, writing doubles through
 * plain_decimal, which takes the shortest round-trip digits from scientific to_chars and places
 * the decimal point by hand.
 */
#include "cleanup/unexpected.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/fatal_error.h"

namespace cleanup {

std::string plain_decimal(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // Shortest round-trip digits, then placed around the decimal point by hand.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  size_t pos = 0;
  if (sci[0] == '-') {
    out = "-";
    pos = 1;
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (size_t k = pos; k < e; ++k)
    if (sci[k] != '.') digits += sci[k];
  // atoi reads the exponent together with its sign, as in "+21" or "-07".
  const int exponent = std::atoi(sci.c_str() + e + 1);
  const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
  const long n = static_cast<long>(digits.size());
  // For 1.5e-3, to_chars gives "1.5e-03": digits "15", point -2, so two zeros follow "0." and the
  // result is "0.0015"; for 123.45, "1.2345e+02" gives point 3 and "123.45".
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= n) {
    out += digits + std::string(static_cast<size_t>(point - n), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string describe_unexpected(const json::BufferedValue& value) {
  const auto& v = value.storage();
  if (std::holds_alternative<std::nullptr_t>(v)) return "null";
  if (const bool* b = std::get_if<bool>(&v)) return std::string("boolean `") + (*b ? "true" : "false") + "`";
  if (const uint64_t* u = std::get_if<uint64_t>(&v)) return "integer `" + std::to_string(*u) + "`";
  if (const int64_t* i = std::get_if<int64_t>(&v)) return "integer `" + std::to_string(*i) + "`";
  if (const double* d = std::get_if<double>(&v)) return "floating point `" + plain_decimal(*d) + "`";
  if (const std::string* s = std::get_if<std::string>(&v)) return "string " + common::debug_quote(*s);
  // Containers are named by kind only, without their content; any alternative left after arrays is
  // named a map.
  if (std::holds_alternative<json::BufferedArray>(v)) return "sequence";
  return "map";
}

}  // namespace cleanup
