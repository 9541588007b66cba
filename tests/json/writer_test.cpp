/*
 * Checks the writer on its own. It covers how write_double spells finite, zero and NaN doubles,
 * which string bytes get escaped, and that to_string gives compact output with object keys sorted
 * by byte order at every level.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/value.h"

namespace {

// write_double appends to the buffer it is given, so a fresh string isolates one value's text.
std::string double_text(double d) {
  std::string out;
  json::write_double(out, d);
  return out;
}

TEST(JsonWriter, DoubleForms) {
  struct Case {
    double value;
    const char* text;
  };
  // Integral doubles keep a ".0" so they read back as doubles. Fixed notation holds from 0.00001
  // up to 1.5e15, and 1e-6 and 1e16 switch to exponent form. Positive exponents carry a '+' and
  // negative ones have no leading zeros.
  const Case cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {123.45, "123.45"},
      {-2.5, "-2.5"},
      {0.001, "0.001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e+16"},
      {1.2345678901234568e29, "1.2345678901234568e+29"},
      {1.5e300, "1.5e+300"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const Case& c : cases) EXPECT_EQ(double_text(c.value), c.text) << c.text;
  // NaN has no JSON form and is written as null.
  EXPECT_EQ(double_text(std::nan("")), "null");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\t\tu\x1f", R"("q\"b\\t\tu\u001f")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\0\x01\x1b", 3), R"("\u0000\u0001\u001b")"},
      {"/\x7f\xc3\xa9\xf0\x9f\x98\x80", "\"/\x7f\xc3\xa9\xf0\x9f\x98\x80\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::to_string(json::Value(c.in)), c.out);
}

// Insertion order here differs from the expected output, and "a" is assigned twice. So the output
// proves sorting and that the last assignment wins.
TEST(JsonWriter, CompactFormWithSortedKeysAtEveryLevel) {
  json::Object inner;
  inner["b"] = 1;
  inner["a"] = json::Array{nullptr, true, false, -5, uint64_t{18446744073709551615ULL}, 2.0};
  json::Object outer;
  outer["result"] = json::Value(inner);
  outer["id"] = 7;
  outer["\xc3\xa9"] = json::Object{};  // bytes above 0x7f sort after ASCII
  outer["ab"] = json::Array{};
  outer["a"] = "x";
  outer["a"] = "replaced";
  EXPECT_EQ(json::to_string(json::Value(outer)),
            R"({"a":"replaced","ab":[],"id":7,"result":{"a":[null,true,false,-5,18446744073709551615,2.0],"b":1},)"
            "\"\xc3\xa9\":{}}");
  // The smallest int64 must print in full, with no overflow from negating it.
  EXPECT_EQ(json::to_string(json::Value(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(json::to_string(json::Value(0)), "0");
}

}  // namespace
