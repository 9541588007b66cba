// parse_request and the payload readers: which lines are requests, and what
// they carry.

#include <gtest/gtest.h>

#include "bridge/request.h"

namespace {

using bridge::parse_request;
namespace cmd = bridge::cmd;

// Builds `depth` opening brackets followed by as many closing ones, so 3 gives "[[[]]]". Inside
// the request object, 126 arrays parse and 127 are refused, which places the nesting bound between
// the two.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Every line here must yield no request at all. Besides wrong ids and method tags, the list covers
// whole-line rules: no top-level array, no leading byte-order mark, no trailing comma, one object
// per line, and no repeated keys even when the values agree. An ignored pair still has to be
// well-formed: a raw control byte, invalid UTF-8, a lone surrogate escape, an overflowing number
// or too deep nesting all refuse the line.
TEST(ParseRequest, RefusedLines) {
  const std::string refused[] = {
      "",
      " \t\r\n",
      "[{\"id\":1,\"method\":\"ping\"}]",
      "\xEF\xBB\xBF{\"id\":1,\"method\":\"ping\"}",
      "{\"id\":1,\"method\":\"ping\",}",
      "{\"id\":1,\"method\":\"ping\"}{\"id\":2,\"method\":\"ping\"}",
      "{\"method\":\"ping\"}",
      "{\"ID\":1,\"method\":\"ping\"}",
      "{\"id\":1,\"id\":2,\"method\":\"ping\"}",
      "{\"id\":1,\"method\":\"ping\",\"method\":\"ping\"}",
      "{\"id\":1}",
      // ids: only unsigned 64-bit integers
      "{\"id\":18446744073709551616,\"method\":\"ping\"}",
      "{\"id\":-0,\"method\":\"ping\"}",
      "{\"id\":-1,\"method\":\"ping\"}",
      "{\"id\":1.0,\"method\":\"ping\"}",
      "{\"id\":1e0,\"method\":\"ping\"}",
      "{\"id\":007,\"method\":\"ping\"}",
      "{\"id\":\"7\",\"method\":\"ping\"}",
      "{\"id\":null,\"method\":\"ping\"}",
      "{\"id\":true,\"method\":\"ping\"}",
      "{\"id\":[7],\"method\":\"ping\"}",
      // method tags
      "{\"id\":1,\"method\":\"Ping\"}",
      "{\"id\":1,\"method\":\"PING\"}",
      "{\"id\":1,\"method\":\" ping\"}",
      "{\"id\":1,\"method\":\"ping \"}",
      "{\"id\":1,\"method\":14}",
      "{\"id\":1,\"method\":-1}",
      "{\"id\":1,\"method\":0.0}",
      "{\"id\":1,\"method\":null}",
      "{\"id\":1,\"Method\":\"ping\"}",
      // the whole line obeys the reading rules, also where ping ignores it
      "{\"id\":1,\"method\":\"ping\",\"x\":\"\x01\"}",
      "{\"id\":1,\"method\":\"ping\",\"x\":\"\xff\"}",
      "{\"id\":1,\"method\":\"ping\",\"x\":\"\\ud800\"}",
      "{\"id\":1,\"method\":\"ping\",\"x\":1e400}",
      "{\"id\":1,\"method\":\"ping\",\"x\":" + nested_arrays(127) + "}",
  };
  // Printing the line names the input that parsed when it should not have.
  for (const auto& line : refused) {
    EXPECT_FALSE(parse_request(line).has_value()) << line;
  }
}

TEST(ParseRequest, AcceptedEnvelopes) {
  // One line that must parse, with the id and the Command alternative it should produce.
  struct Case {
    std::string line;
    uint64_t id;
    // The expected index of the alternative within bridge::Command. A numeric method tag selects
    // by position, so 0 is ping and 13 is the same alternative as "finish".
    size_t method;
  } cases[] = {
      {"{\"id\":7,\"method\":\"ping\"}", 7, 0},
      {"{\"method\":\"ping\",\"id\":7}\r\n", 7, 0},
      {" { \"id\" : 7 , \"method\" : \"ping\" } \n", 7, 0},
      {"{\"id\":0,\"method\":\"p\\u0069ng\"}", 0, 0},
      {"{\"\\u0069d\":18446744073709551615,\"method\":0}", UINT64_MAX, 0},
      {"{\"id\":1,\"method\":\"ping\",\"x\":{\"a\":[1,2]},\"y\":\"s\\u0000\",\"z\":1e-400}", 1, 0},
      {"{\"id\":1,\"method\":\"ping\",\"x\":" + nested_arrays(126) + "}", 1, 0},
      {"{\"id\":1,\"method\":6,\"anything\":true}", 1, 6},
      {"{\"id\":1,\"method\":13,\"session\":4}", 1, 13},
      {"{\"session\":4,\"id\":2,\"method\":\"finish\"}", 2, 13},
  };
  for (const auto& c : cases) {
    auto r = parse_request(c.line);
    ASSERT_TRUE(r.has_value()) << c.line;
    EXPECT_EQ(r->id, c.id) << c.line;
    EXPECT_EQ(r->command.index(), c.method) << c.line;
  }
}

// Wraps `pairs` in a request with id 1 and the named method. The comma is added only for non-empty
// `pairs`, because a bare trailing comma would refuse the line for a reason unrelated to the
// payload. A payload that fails its own reader gives nullopt just as an invalid envelope does.
std::optional<bridge::Command> command_of(const std::string& method, const std::string& pairs) {
  auto r = parse_request("{\"id\":1,\"method\":\"" + method + "\"" + (pairs.empty() ? "" : "," + pairs) + "}");
  if (!r) return std::nullopt;
  return std::move(r->command);
}

// Each payload is checked strictly against its own method. Keys from other methods, other letter
// case, repeats, missing required fields, out-of-range or non-integer numbers and wrong JSON types
// are all refused. backspaces tops out at 4294967295, so 4294967296 fails, and for begin only a
// bare tag or a one-key object is an origin.
TEST(Payloads, RefusedShapes) {
  const std::pair<const char*, const char*> refused[] = {
      {"activate", "\"session\":1,\"text\":\"x\""},          // key of another method
      {"activate", "\"Session\":1"},                          // other letter case
      {"activate", "\"session\":1,\"session\":1"},            // repeated, even when equal
      {"activate", ""},                                       // missing
      {"activate", "\"session\":18446744073709551616"},
      {"activate", "\"session\":-0"},
      {"activate", "\"session\":1e2"},
      {"activate", "\"session\":null"},
      {"activate", "\"session\":\"1\""},
      {"type_delta", "\"session\":1,\"text\":\"\""},          // backspaces has no default
      {"type_delta", "\"session\":1,\"text\":\"\",\"backspaces\":4294967296"},
      {"type_delta", "\"session\":1,\"text\":\"\",\"backspaces\":-1"},
      {"type_delta", "\"session\":1,\"text\":\"\",\"backspaces\":3.0"},
      {"type_delta", "\"session\":1,\"text\":\"\",\"backspaces\":\"3\""},
      {"deliver", "\"session\":1,\"text\":null"},
      {"watch_register", "\"path\":null"},
      {"watch_register", "\"path\":1"},
      {"watch_enqueue",
       "\"backend_url\":\"u\",\"authorization\":null,\"authorization\":\"a\",\"token\":\"t\",\"name\":\"n\","
       "\"expected_size\":1,\"expected_mtime\":2,\"langs\":[],\"preserve_bg\":true"},
      {"watch_enqueue",
       "\"backend_url\":\"u\",\"token\":\"t\",\"name\":\"n\",\"expected_size\":1,\"expected_mtime\":2,"
       "\"langs\":null,\"preserve_bg\":true"},
      {"watch_enqueue",
       "\"backend_url\":\"u\",\"token\":\"t\",\"name\":\"n\",\"expected_size\":1,\"expected_mtime\":2,"
       "\"langs\":[\"en\",1],\"preserve_bg\":true"},
      {"watch_enqueue",
       "\"backend_url\":\"u\",\"token\":\"t\",\"name\":\"n\",\"expected_size\":1,\"expected_mtime\":2,"
       "\"langs\":[],\"preserve_bg\":\"true\""},
      {"watch_enqueue",
       "\"backend_url\":\"u\",\"token\":\"t\",\"name\":\"n\",\"expected_size\":1,\"expected_mtime\":2,"
       "\"langs\":[],\"preserve_bg\":1"},
      {"watch_enqueue", "\"backend_url\":\"u\",\"token\":\"t\",\"name\":\"n\",\"expected_size\":1,\"expected_mtime\":2,\"langs\":[]"},
      {"set_shortcut", "\"accelerator\":1"},
      {"begin", ""},
      {"begin", "\"origin\":null"},
      {"begin", "\"origin\":\"Tray\""},
      {"begin", "\"origin\":1"},
      {"begin", "\"origin\":{}"},
      {"begin", "\"origin\":{\"tray\":0}"},
      {"begin", "\"origin\":{\"tray\":null,\"shortcut\":null}"},
      {"begin", "\"origin\":{\"tray\":null,\"tray\":null}"},
      {"begin", "\"origin\":[\"tray\"]"},
  };
  // The two pieces are printed so a failing case shows both the method and its pairs.
  for (const auto& [method, pairs] : refused) {
    EXPECT_FALSE(command_of(method, pairs).has_value()) << method << " " << pairs;
  }
}

TEST(Payloads, FieldsAreFilled) {
  // Fields are filled by name, not position. expected_size takes the full 64-bit range, and
  // omitted optional fields come back empty.
  auto enqueue = command_of("watch_enqueue",
                            "\"preserve_bg\":false,\"langs\":[\"en\",\"de\"],\"expected_mtime\":2,\"name\":\"n\","
                            "\"backend_url\":\"u\",\"token\":\"t\",\"expected_size\":18446744073709551615");
  ASSERT_TRUE(enqueue);
  auto& e = std::get<cmd::WatchEnqueue>(*enqueue);
  EXPECT_EQ(e.backend_url, "u");
  EXPECT_EQ(e.token, "t");
  EXPECT_EQ(e.name, "n");
  EXPECT_EQ(e.expected_size, UINT64_MAX);
  EXPECT_EQ(e.expected_mtime, 2u);
  EXPECT_EQ(e.langs, (std::vector<std::string>{"en", "de"}));
  EXPECT_FALSE(e.authorization.has_value());
  EXPECT_FALSE(e.voice_id.has_value());
  EXPECT_FALSE(e.preserve_bg);

  // An empty string that is present stays a value: the optional holds "" and is not confused with
  // an absent field.
  auto empty_optionals = command_of("watch_enqueue",
                                    "\"backend_url\":\"u\",\"authorization\":\"\",\"token\":\"t\",\"name\":\"n\","
                                    "\"expected_size\":1,\"expected_mtime\":2,\"langs\":[],\"voice_id\":\"\","
                                    "\"preserve_bg\":true");
  ASSERT_TRUE(empty_optionals);
  auto& eo = std::get<cmd::WatchEnqueue>(*empty_optionals);
  EXPECT_EQ(eo.authorization, std::optional<std::string>(""));
  EXPECT_EQ(eo.voice_id, std::optional<std::string>(""));
  EXPECT_TRUE(eo.preserve_bg);

  auto delta = command_of("type_delta", "\"backspaces\":4294967295,\"text\":\"h\\u00e9\",\"s\\u0065ssion\":0");
  ASSERT_TRUE(delta);
  auto& d = std::get<cmd::TypeDelta>(*delta);
  EXPECT_EQ(d.backspaces, 4294967295u);
  EXPECT_EQ(d.text, "h\xc3\xa9");
  EXPECT_EQ(d.session, 0u);

  // For accelerator, an absent key and an explicit null both give an empty optional, while ""
  // stays a present empty string.
  EXPECT_FALSE(std::get<cmd::SetShortcut>(*command_of("set_shortcut", "")).accelerator.has_value());
  EXPECT_FALSE(std::get<cmd::SetShortcut>(*command_of("set_shortcut", "\"accelerator\":null")).accelerator.has_value());
  EXPECT_EQ(std::get<cmd::SetShortcut>(*command_of("set_shortcut", "\"accelerator\":\"\"")).accelerator,
            std::optional<std::string>(""));
  EXPECT_EQ(std::get<cmd::WatchRegister>(*command_of("watch_register", "\"path\":\"\"")).path, "");
  EXPECT_EQ(std::get<cmd::Copy>(*command_of("copy", "\"text\":\"\",\"session\":3")).session, 3u);

  // The tray origin may be written as the bare string or as a one-key object whose value is null
  // or {}. Each form yields Origin::Tray.
  for (const char* origin : {"\"tray\"", "{\"tray\":null}", "{\"tray\":{}}"}) {
    auto b = command_of("begin", std::string("\"origin\":") + origin);
    ASSERT_TRUE(b) << origin;
    EXPECT_EQ(std::get<cmd::Begin>(*b).origin, bridge::Origin::Tray);
  }
  EXPECT_EQ(std::get<cmd::Begin>(*command_of("begin", "\"origin\":\"shortcut\"")).origin, bridge::Origin::Shortcut);
}

}  // namespace
