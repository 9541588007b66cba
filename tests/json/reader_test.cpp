/*
 * Checks json::read directly, one behaviour per test. These cover the exact failure message and
 * line:column for malformed input, which storage kind each number literal gets, and escape
 * decoding near the word-sized scan. They also cover the 127-level nesting limit, the end offsets
 * kept for object pairs and values, and json::position_after. Failures are compared through a
 * small Outcome record, so a wrongly accepted input shows up as "(accepted)" at 0:0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/reader.h"

namespace {

// One result in comparable form: the error text plus its 1-based line and the column within that
// line.
struct Outcome {
  std::string message;
  uint64_t line;
  uint64_t column;
};

Outcome failure_of(std::string_view input) {
  auto r = json::read(input);
  if (r.ok()) return {"(accepted)", 0, 0};
  return {r.error().message, r.error().line, r.error().column};
}

TEST(JsonReader, FailureTextsAndPositions) {
  struct Case {
    std::string input;
    const char* message;
    uint64_t line;
    uint64_t column;
  };
  // Column counts bytes on the current line up to and including the failing byte, or all bytes on
  // the line at end of input. For "[1 2]" the `2` is the fourth byte, giving 1:4. For "[1,\n  +1]"
  // the `+` is the third byte after the line feed, giving 2:3. Empty input gives 1:0.
  const Case cases[] = {
      {"", "EOF while parsing a value", 1, 0},
      {"  \n ", "EOF while parsing a value", 2, 1},
      {R"({"a":)", "EOF while parsing a value", 1, 5},
      {R"({"a":1,)", "EOF while parsing a value", 1, 7},
      {"[1,", "EOF while parsing a value", 1, 3},
      {"-", "EOF while parsing a value", 1, 1},
      {"1.", "EOF while parsing a value", 1, 2},
      {"1e+", "EOF while parsing a value", 1, 3},
      {"tr", "EOF while parsing a value", 1, 2},
      {"{", "EOF while parsing an object", 1, 1},
      {R"({"a")", "EOF while parsing an object", 1, 4},
      {R"({"a":1)", "EOF while parsing an object", 1, 6},
      {"[", "EOF while parsing a list", 1, 1},
      {"[1 ", "EOF while parsing a list", 1, 3},
      {R"("abc)", "EOF while parsing a string", 1, 4},
      {R"("a\)", "EOF while parsing a string", 1, 3},
      {R"("\u12)", "EOF while parsing a string", 1, 5},
      {R"("\ud800)", "EOF while parsing a string", 1, 7},
      {R"({"a" 1})", "expected `:`", 1, 6},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {R"({"a":1 "b":2})", "expected `,` or `}`", 1, 8},
      {"nul1", "expected ident", 1, 4},
      {"True", "expected value", 1, 1},
      {"[1,\n  +1]", "expected value", 2, 3},
      {"\xef\xbb\xbf{}", "expected value", 1, 1},
      {"{1:2}", "key must be a string", 1, 2},
      {R"({"a":1,2})", "key must be a string", 1, 8},
      {"[1,]", "trailing comma", 1, 4},
      {R"({"a":1 , })", "trailing comma", 1, 10},
      {"{} {}", "trailing characters", 1, 4},
      {std::string("1\0", 2), "trailing characters", 1, 2},
      {"1x", "trailing characters", 1, 2},
      {R"("\x")", "invalid escape", 1, 3},
      {R"("\u12g4")", "invalid escape", 1, 6},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"[\"\xff\", 1]", "invalid unicode code point", 1, 4},
      {"\"\xed\xa0\x80\"", "invalid unicode code point", 1, 5},
      {"\"\xc0\xaf\"", "invalid unicode code point", 1, 4},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point", 1, 6},
      {R"("\udc00")", "lone leading surrogate in hex escape", 1, 7},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape", 1, 13},
      {R"("\ud800")", "unexpected end of hex escape", 1, 8},
      {R"("\ud800\n")", "unexpected end of hex escape", 1, 9},
      {"01", "invalid number", 1, 2},
      {"-a", "invalid number", 1, 2},
      {"1.e3", "invalid number", 1, 3},
      {"1e+x", "invalid number", 1, 4},
      {"[-]", "invalid number", 1, 3},
      {"1e400", "number out of range", 1, 5},
      {"[\n -1.5e309 ]", "number out of range", 2, 9},
      {"1e99999999999", "number out of range", 1, 12},
      {std::string(400, '9'), "number out of range", 1, 400},
      // A \u escape fails at its first byte that is not a hexadecimal digit,
      // even when fewer than four bytes are left.
      {R"(["\u1"])", "invalid escape", 1, 6},
      {R"("\u1")", "invalid escape", 1, 5},
      {R"("\ud800\u12")", "invalid escape", 1, 12},
      // A failing line feed is placed on the line it ends, like any failing byte.
      {"{\"paths\":[\"a\n", "control character (\\u0000-\\u001F) found while parsing a string", 1, 13},
      {"[\"a\",\n\"b\n\"]", "control character (\\u0000-\\u001F) found while parsing a string", 2, 3},
      {"\"\\\n\"", "invalid escape", 1, 3},
      {"\"\\u12\n4\"", "invalid escape", 1, 6},
      {"\"\\ud800\\\n", "unexpected end of hex escape", 1, 9},
      {"nul\n", "expected ident", 1, 4},
      {"[-\n1]", "invalid number", 1, 3},
      {"1.\n", "invalid number", 1, 3},
      {"1e\n", "invalid number", 1, 3},
      // Failures at the end stay after the last line feed.
      {"[1,\n", "EOF while parsing a value", 2, 0},
      {"\"a\\u12", "EOF while parsing a string", 1, 6},
  };
  // Each case checks message, line and column separately, so a failure report shows which one
  // drifted.
  for (const Case& c : cases) {
    const Outcome got = failure_of(c.input);
    EXPECT_EQ(got.message, c.message) << c.input;
    EXPECT_EQ(got.line, c.line) << c.input;
    EXPECT_EQ(got.column, c.column) << c.input;
  }
}

// Integers that fit in uint64 stay unsigned, negative ones that fit in int64 become int64, and
// anything else becomes a double. That includes -0, any fraction or exponent, and integers out of
// range. For example, 18446744073709551616 is one past the uint64 maximum and lands in double.
TEST(JsonReader, NumberKinds) {
  struct Case {
    const char* input;
    // The variant held by a read value; its index identifies the chosen kind.
    json::BufferedValue::Storage expected;
  };
  const Case cases[] = {
      {"0", uint64_t{0}},
      {"18446744073709551615", uint64_t{18446744073709551615ULL}},
      {"18446744073709551616", 18446744073709551616.0},
      {"-1", int64_t{-1}},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", -9223372036854775809.0},
      {"-0", -0.0},
      {"1.0", 1.0},
      {"1e0", 1.0},
      {"1E+2", 100.0},
      {"-1.5e-3", -0.0015},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0e99999999999", 0.0},
      {"5e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const Case& c : cases) {
    auto r = json::read(c.input);
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().message;
    // Comparing variant indices checks the kind, since 1 and 1.0 could compare equal as values.
    EXPECT_EQ(r->storage().index(), c.expected.index()) << c.input;
    // -0.0 == 0.0 is true, so the sign of zero results such as "-1e-400" can only be checked with
    // signbit.
    if (r->is<double>()) EXPECT_EQ(std::signbit(r->as<double>()), std::signbit(std::get<double>(c.expected))) << c.input;
    // Also compares the full value through the writer's model, which covers magnitude as well as
    // kind.
    EXPECT_EQ(json::to_value(std::move(*r)), json::to_value(json::BufferedValue(c.expected))) << c.input;
  }
}

TEST(JsonReader, StringsDecodeEscapesAndKeepBytes) {
  // The trailing " \r\n" after the closing quote is whitespace the reader must skip after the
  // top-level value.
  auto r = json::read(R"( "a\"\\\/\b\f\n\r\t\u0000\u00e9\uD83D\uDE00)" "\xe2\x82\xac\x7f\" \r\n");
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The explicit length 20 keeps the embedded NUL; the const char* constructor would stop at it.
  // The count is 10 bytes from the ASCII escapes and NUL, plus 2 for é, 4 for the emoji, 3 for €
  // and 1 for 0x7f.
  EXPECT_EQ(r->as<std::string>(), std::string("a\"\\/\b\f\n\r\t\0\xc3\xa9\xf0\x9f\x98\x80\xe2\x82\xac\x7f", 20));
  // Long runs cross the word-sized scan with specials at every offset.
  for (size_t pad = 0; pad < 17; ++pad) {
    // Pad widths 0 to 16 move the two-byte character and the escape across every offset of a
    // word-sized block.
    const std::string text = std::string(pad, 'x') + "\xc3\xa9" + std::string(pad, 'y') + "\\n" + std::string(9, 'z');
    auto s = json::read("\"" + text + "\"");
    ASSERT_TRUE(s.ok()) << pad;
    EXPECT_EQ(s->as<std::string>(), std::string(pad, 'x') + "\xc3\xa9" + std::string(pad, 'y') + "\n" + std::string(9, 'z'));
    // The opening quote is column 1 and the pad fills the next `pad` columns, so the control byte
    // is at pad + 2.
    EXPECT_EQ(failure_of("\"" + std::string(pad, 'x') + "\x01\"").column, pad + 2);
  }
}

TEST(JsonReader, NestingLimit) {
  // `levels` brackets of each kind, so n gives n nested arrays.
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // 127 levels is the deepest accepted.
  EXPECT_TRUE(json::read(nested(127)).ok());
  const Outcome deep = failure_of(nested(128));
  EXPECT_EQ(deep.message, "recursion limit exceeded");
  // The failure lands on the 128th `[`, the first level over the limit.
  EXPECT_EQ(deep.column, 128u);
  // Objects and arrays count alike, the outermost included.
  const std::string mixed = R"({"a":)" + nested(126) + "}";
  EXPECT_TRUE(json::read(mixed).ok());
  EXPECT_EQ(failure_of(R"({"a":)" + nested(127) + "}").message, "recursion limit exceeded");
}

TEST(JsonReader, ObjectsKeepPairsInOrderWithOffsets) {
  // Key "b" appears twice and spacing varies around separators, so the offsets below cannot be
  // derived by assuming compact input.
  const std::string input = R"({"b" : [1, {"x":null}] ,"a":true, "b":"s"})";
  auto r = json::read(input);
  ASSERT_TRUE(r.ok());
  // end() is the offset one past a value's last byte, so for the whole document it equals the
  // input length.
  EXPECT_EQ(r->end(), input.size());
  const auto& pairs = r->as<json::BufferedObject>();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].key, "b");
  // find returns the opening quote of "b"; +3 passes `"b"` and lands one past its closing quote.
  EXPECT_EQ(pairs[0].key_end, input.find(R"("b")") + 3);
  EXPECT_EQ(pairs[0].value.end(), input.find("]") + 1);
  EXPECT_EQ(pairs[0].value.as<json::BufferedArray>()[0].end(), input.find("1") + 1);
  EXPECT_EQ(pairs[1].key, "a");
  EXPECT_EQ(pairs[1].value.end(), input.find("true") + 4);
  EXPECT_EQ(pairs[2].key, "b");
  // The closing brace is the last byte, so size() - 1 is one past the closing quote of "s".
  EXPECT_EQ(pairs[2].value.end(), input.size() - 1);

  // The writer's model keeps the last of a repeated key.
  EXPECT_EQ(json::to_string(json::to_value(std::move(*r))), R"({"a":true,"b":"s"})");
}

TEST(JsonReader, PositionAfter) {
  // Lines start at 1 and the column is the number of bytes since the last line feed. Offset 3 in
  // "ab\ncd\n" sits just after the first line feed, so the result is (2, 0).
  EXPECT_EQ(json::position_after("", 0), std::make_pair(uint64_t{1}, uint64_t{0}));
  EXPECT_EQ(json::position_after("ab\ncd\n", 2), std::make_pair(uint64_t{1}, uint64_t{2}));
  EXPECT_EQ(json::position_after("ab\ncd\n", 3), std::make_pair(uint64_t{2}, uint64_t{0}));
  EXPECT_EQ(json::position_after("ab\ncd\n", 5), std::make_pair(uint64_t{2}, uint64_t{2}));
  EXPECT_EQ(json::position_after("ab\ncd\n", 6), std::make_pair(uint64_t{3}, uint64_t{0}));
}

}  // namespace
