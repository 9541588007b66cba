// Reading the plan file's content: both accepted forms, and the failures of a
// struct reader with the position at which it stops.

#include <gtest/gtest.h>

#include "cleanup/plan.h"
#include "cleanup/unexpected.h"

namespace {

using Paths = std::vector<std::string>;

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
  struct Case {
    std::string text;
    std::string message;
    uint64_t line, column;
  };
  const Case cases[] = {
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
  };
  for (const Case& c : cases) {
    auto read = cleanup::parse_plan(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
    EXPECT_EQ(read.error().line, c.line) << c.text;
    EXPECT_EQ(read.error().column, c.column) << c.text;
  }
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
