// json::read_compact against the two-step path it replaces, reading into a
// value and writing that out: the same text for every accepted input, the same
// failure for every refused one.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "json/reader.h"
#include "json/value.h"

namespace {

// What json::read followed by the writer makes of `input`: the compact text,
// or the failure as "message line:column".
std::string through_value(std::string_view input) {
  auto r = json::read(input);
  if (!r.ok()) return r.error().message + " " + std::to_string(r.error().line) + ":" + std::to_string(r.error().column);
  return json::to_string(json::to_value(std::move(*r)));
}

std::string compact(std::string_view input) {
  auto r = json::read_compact(input);
  if (!r.ok()) return r.error().message + " " + std::to_string(r.error().line) + ":" + std::to_string(r.error().column);
  return *r;
}

TEST(JsonCompact, WritesWhatTheValueWouldGive) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      // Keys in byte order, a repeated key keeping its last value in its sorted place.
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"b":0,"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"ab":1,"a":2,"":3})", R"({"":3,"a":2,"ab":1})"},
      {"{\"\xc3\xa9\":1,\"z\":2,\"\x7f\":3}", "{\"z\":2,\"\x7f\":3,\"\xc3\xa9\":1}"},
      // Keys compare after their escapes are decoded.
      {R"({"\u0062":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a\n":1,"a":2,"a\u0000":3,"a\"":4})", R"({"a":2,"a\u0000":3,"a\n":1,"a\"":4})"},
      {R"({"b":1,"\u0062":2})", R"({"b":2})"},
      // Nested objects are sorted at every level, also inside a replaced value.
      {R"({"z":{"y":1,"x":[{"d":1,"c":2}]},"a":null})", R"({"a":null,"z":{"x":[{"c":2,"d":1}],"y":1}})"},
      {R"({"k":{"b":1,"a":2},"k":{"d":1,"c":2,"d":3}})", R"({"k":{"c":2,"d":3}})"},
      {R"([{"b":[{"y":0,"x":1}],"a":{}},{},[]])", R"([{"a":{},"b":[{"x":1,"y":0}]},{},[]])"},
      // Strings by the writer's escapes.
      {R"("\/\"\\\b\f\n\r\t\u0001\u001F\u007f\u00e9\ud83d\ude00\u0041")",
       "\"/\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\xf0\x9f\x98\x80" "A\""},
      {"\"caf\xc3\xa9 \xe2\x82\xac\"", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {R"("a\u0000b")", R"("a\u0000b")"},
      // Numbers by the writer's rules.
      {"[0,-0,-0.0,1E2,1e-7,0.1,100,-5,1.5e300,1e-400,-1e-400]",
       "[0,-0.0,-0.0,100.0,1e-7,0.1,100,-5,1.5e+300,0.0,-0.0]"},
      {"[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]",
       "[18446744073709551615,1.8446744073709552e+19,-9223372036854775808,-9.223372036854776e+18]"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      // Whitespace goes.
      {" \r\n\t[ 1 , { \"a\" : [ ] , \"b\" : { } } , \"x\" , true , false , null ] \n",
       R"([1,{"a":[],"b":{}},"x",true,false,null])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(c.input), c.output) << c.input;
    EXPECT_EQ(compact(c.input), through_value(c.input)) << c.input;
  }
}

TEST(JsonCompact, TheWriterCopiesCompactTextVerbatimAndCopiesShareIt) {
  const json::Value body(json::CompactText(*json::read_compact(R"({"z":[1,2.50],"a":"\u00e9"})")));
  const json::Value copy = body;
  EXPECT_EQ(copy.as<json::CompactText>().text().data(), body.as<json::CompactText>().text().data());
  EXPECT_EQ(json::to_string(json::Object{{"status", 200}, {"body", copy}}),
            "{\"body\":{\"a\":\"\xc3\xa9\",\"z\":[1,2.5]},\"status\":200}");
}

TEST(JsonCompact, FailsWhereTheReaderFails) {
  const std::string cases[] = {
      "", " ", "1e400", R"({"a":1,"a":2)", R"({"b":1,"a":)", R"(["\u1"])", "[1,]", "[\"\xff\"]",
      R"({"a":1} x)", "{\"a\":\"b\n", R"({"b":{"y":1,"x":2},"a":1e999})", R"({"\ud800":1})",
      std::string(128, '[') + std::string(128, ']'), std::string(127, '[') + std::string(127, ']') + ",",
  };
  for (const std::string& input : cases) {
    EXPECT_FALSE(json::read_compact(input).ok()) << input;
    EXPECT_EQ(compact(input), through_value(input)) << input;
  }
}

TEST(JsonCompact, DeeplyNestedUnsortedObjects) {
  std::string input, expected;
  for (int i = 0; i < 126; ++i) {
    input += R"({"b":)";
    expected += R"({"a":)" + std::to_string(i) + R"(,"b":)";
  }
  input += "[]";
  expected += "[]";
  for (int i = 125; i >= 0; --i) {
    input += R"(,"a":)" + std::to_string(i) + "}";
    expected += "}";
  }
  EXPECT_EQ(compact(input), expected);
  EXPECT_EQ(compact(input), through_value(input));
}

// Random documents with few distinct keys, so that repeats and disorder are
// common at every level, compared with the two-step path.
TEST(JsonCompact, RandomDocumentsMatchTheTwoStepPath) {
  std::mt19937 rng(20240611);
  const char* const keys[] = {"a", "b", "ab", "", "\\u0061", "a\\n", "\xc3\xa9", "B"};
  const char* const scalars[] = {"0",    "-0",   "1.5",     "-7",  "1e3", "18446744073709551616",
                                 "true", "null", "\"x\\ty\"", "\"\"", "2E-3", "\"\\u00e9\\\"\""};
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    const unsigned pick = depth > 4 ? 0 : rng() % 3;
    if (pick == 0) return scalars[rng() % std::size(scalars)];
    const unsigned n = rng() % 6;
    std::string out(1, pick == 1 ? '[' : '{');
    for (unsigned i = 0; i < n; ++i) {
      if (i) out += rng() % 2 ? "," : " , ";
      if (pick == 2) out += std::string("\"") + keys[rng() % std::size(keys)] + "\":";
      out += value(depth + 1);
    }
    out += pick == 1 ? ']' : '}';
    return out;
  };
  for (int i = 0; i < 3000; ++i) {
    const std::string input = value(0);
    ASSERT_EQ(compact(input), through_value(input)) << input;
  }
}

}  // namespace
