// Reading the plan file's content: both accepted forms, and the failures of a
// struct reader with the position at which it stops.

#include <gtest/gtest.h>

#include <vector>

#include "cleanup/plan.h"
#include "cleanup/unexpected.h"

namespace {

using Paths = std::vector<std::string>;

// A plan that fails, with the reader's message and position.
struct Failure {
  std::string text;
  std::string message;
  uint64_t line, column;
};

void expect_failures(const std::vector<Failure>& cases) {
  for (const Failure& c : cases) {
    auto read = cleanup::parse_plan(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
    EXPECT_EQ(read.error().line, c.line) << c.text;
    EXPECT_EQ(read.error().column, c.column) << c.text;
  }
}

TEST(CleanupPlan, AcceptsTheObjectAndTheOneElementArrayForms) {
  struct Case {
    std::string text;
    Paths paths;
  };
  const Case cases[] = {
      {R"({"paths":["/a","/b"]})", {"/a", "/b"}},
      {R"([["/a","/b"]])", {"/a", "/b"}},
      {" \r\n\t{ \"paths\" : [ ] } \n", {}},
      {R"([ [ ] ])", {}},
      {R"({"paths":["a\u0000b","\u00e9\/"]})", {std::string("a\0b", 3), "\xC3\xA9/"}},
  };
  for (const Case& c : cases) {
    auto read = cleanup::parse_plan(c.text);
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error().message;
    EXPECT_EQ(read.value(), c.paths) << c.text;
  }
}

TEST(CleanupPlan, RefusesOtherShapesWhereAStreamingReaderStops) {
  expect_failures({
      // Keys: failures placed just past the key and the whitespace after it.
      {R"({"paths":["/a"],"extra":1})", "unknown field `extra`, expected `paths`", 1, 23},
      {R"({"Paths":[]})", "unknown field `Paths`, expected `paths`", 1, 8},
      {R"({"paths":[],"paths"  :[]})", "duplicate field `paths`", 1, 21},
      {R"({})", "missing field `paths`", 1, 2},
      {"{\n}", "missing field `paths`", 2, 1},
      // The value of `paths`: scalars just past them, containers at their bracket.
      {R"({"paths":5})", "invalid type: integer `5`, expected a sequence", 1, 10},
      {R"({"paths":"a"})", "invalid type: string \"a\", expected a sequence", 1, 12},
      {R"({"paths": null})", "invalid type: null, expected a sequence", 1, 14},
      {R"({"paths":{}})", "invalid type: map, expected a sequence", 1, 9},
      {R"({"paths":"a\"\n\u00ad"})",
       R"(invalid type: string "a\"\n\u{ad}", expected a sequence)", 1, 22},
      // Elements.
      {R"({"paths":[-1.5e3]})", "invalid type: floating point `-1500.0`, expected path string", 1, 16},
      {R"({"paths":["/a", []]})", "invalid type: sequence, expected path string", 1, 16},
      {R"({"paths":["/a",true]})", "invalid type: boolean `true`, expected path string", 1, 19},
      {R"({"paths":[{}]})", "invalid type: map, expected path string", 1, 10},
      {"{\n  \"paths\": [\n    -3\n  ]\n}", "invalid type: integer `-3`, expected path string", 3, 6},
      // The array form.
      {R"([])", "invalid length 0, expected struct CleanupPlan with 1 element", 1, 2},
      {R"([["/a"], ["/b"]])", "trailing characters", 1, 10},
      {R"([5])", "invalid type: integer `5`, expected a sequence", 1, 2},
      {R"([{"paths":[]}])", "invalid type: map, expected a sequence", 1, 1},
      // Any other top-level value.
      {R"("x")", "invalid type: string \"x\", expected struct CleanupPlan", 1, 3},
      {" 42", "invalid type: integer `42`, expected struct CleanupPlan", 1, 3},
      {"null", "invalid type: null, expected struct CleanupPlan", 1, 4},
      {"1e2", "invalid type: floating point `100.0`, expected struct CleanupPlan", 1, 3},
      // Syntax errors come from the JSON reader as they are.
      {"", "EOF while parsing a value", 1, 0},
      {R"({"paths":["/a",]})", "trailing comma", 1, 16},
      {R"({"paths":["/a"]} x)", "trailing characters", 1, 18},
  });
}

// The plan is read in one pass: the first failure met while reading wins, and
// nothing after it is looked at, not even the rest of the syntax.
TEST(CleanupPlan, TheFirstFailureInReadingOrderWins) {
  expect_failures({
      // A wrong key fails before its value, or the end of the input, is read.
      {R"({"x":1)", "unknown field `x`, expected `paths`", 1, 4},
      {R"({"x")", "unknown field `x`, expected `paths`", 1, 4},
      {R"({"paths":["/a"],"x":tru)", "unknown field `x`, expected `paths`", 1, 19},
      {R"({"paths":[],"paths":1e400})", "duplicate field `paths`", 1, 19},
      {"{\"x\"\n :1}", "unknown field `x`, expected `paths`", 2, 1},
      // The reader still looks for the object's end: a closing brace right
      // after the key is taken before the failure is placed.
      {R"({"x"})", "unknown field `x`, expected `paths`", 1, 5},
      {R"({"x" })", "unknown field `x`, expected `paths`", 1, 6},
      // A key is named whole, a U+0000 in it included.
      {R"({"a\u0000b":[]})", std::string("unknown field `a\0b`, expected `paths`", 37), 1, 11},
      // A wrong element fails before the end of the input.
      {R"({"paths":[1,)", "invalid type: integer `1`, expected path string", 1, 11},
      {R"({"paths":["/a",{"b":)", "invalid type: map, expected path string", 1, 15},
      // A container of the wrong kind is never read into.
      {R"({"paths":{"a":1e400}})", "invalid type: map, expected a sequence", 1, 9},
      {R"({"paths":[[)", "invalid type: sequence, expected path string", 1, 10},
      {R"({"paths":5 x)", "invalid type: integer `5`, expected a sequence", 1, 10},
      // A scalar of the wrong kind is read whole first, its own errors first.
      {R"({"paths":[1e400]})", "number out of range", 1, 15},
      {R"({"paths":[nul]})", "expected ident", 1, 14},
      {R"({"paths":"\ud800"})", "unexpected end of hex escape", 1, 17},
      {R"({"paths":[,]})", "expected value", 1, 11},
      // The array form: only the closing bracket may follow the one element.
      {R"([["/a"], 1e400])", "trailing characters", 1, 10},
      {R"([["/a"],)", "trailing characters", 1, 8},
      {R"([["/a"],])", "trailing comma", 1, 9},
      {R"([["/a"] x)", "expected `,` or `]`", 1, 9},
      {R"([["/a"])", "EOF while parsing a list", 1, 7},
      {"[]x", "invalid length 0, expected struct CleanupPlan with 1 element", 1, 2},
      // Syntax around the pairs.
      {R"({,})", "key must be a string", 1, 2},
      {R"({"paths":["/a"] "x"})", "expected `,` or `}`", 1, 17},
      {R"({"paths" 1)", "expected `:`", 1, 10},
      {R"({"paths":["/a"])", "EOF while parsing an object", 1, 15},
      // Positions of the reader's own failures.
      {R"(["\u1"])", "invalid escape", 1, 6},
      {R"({"paths":["\u1"]})", "invalid escape", 1, 15},
      {"{\"paths\":[\"a\n", "control character (\\u0000-\\u001F) found while parsing a string", 1, 13},
      {"{\"paths\": [\n  \"a\n\"]}", "control character (\\u0000-\\u001F) found while parsing a string", 2, 5},
      {"{\"paths\":-\n", "invalid number", 1, 11},
  });
}

TEST(CleanupPlan, FloatingPointValuesAreNamedInPlainDecimal) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},        {123.0, "123.0"},   {0.1, "0.1"},
      {-0.0, "-0.0"},      {1e-7, "0.0000001"}, {1e21, "1000000000000000000000.0"},
      {18446744073709551616.0, "18446744073709552000.0"}, {-2.5e-3, "-0.0025"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(cleanup::plain_decimal(value), text) << text;
}

}  // namespace
