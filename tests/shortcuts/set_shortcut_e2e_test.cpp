// set_shortcut through the bridge binary (the simulated desktop, nothing
// registered at start).

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace {

using testsupport::Child;

// Builds one request line. An empty accelerator_json leaves out the accelerator field, which the
// cases expect to answer null just like an explicit null.
std::string request(int id, const std::string& accelerator_json) {
  std::string line = "{\"id\":" + std::to_string(id) + ",\"method\":\"set_shortcut\"";
  if (!accelerator_json.empty()) line += ",\"accelerator\":" + accelerator_json;
  return line + "}\n";
}

TEST(SetShortcutE2E, AnswersInOrder) {
  Child c({"42"});
  const std::string hundred = "Cmd+" + std::string(95, ' ') + "K";
  struct Case {
    std::string accelerator_json;
    std::string result;  // the response after "{" and before ",\"id\":N}" or "{\"id\":N,"
  } cases[] = {
      {"\"Cmd+Shift+K\"", "null"},
      {"\"command + shift + k\"", "null"},
      {"\"K\"", "error:Shortcut needs a modifier"},
      {"\"" + hundred + " \"", "error:Shortcut is too long"},
      {"\"Cmd+\"", "error:Invalid shortcut: Found empty token while parsing hotkey: Cmd+"},
      {"\"Cmd+F21\"", "error:Unable to register hotkey: Unknown scancode for F21"},
      {"\"" + hundred + "\"", "null"},
      {"", "null"},
      {"null", "null"},
  };
  // Ids count up from 1, and each request waits for its response before the next one is written.
  int id = 0;
  for (const Case& k : cases) {
    ++id;
    ASSERT_TRUE(c.write(request(id, k.accelerator_json)));
    auto line = c.read_line();
    ASSERT_TRUE(line) << k.accelerator_json;
    std::string expected;
    // An "error:" result expects the error key before the id, while a success puts the id first,
    // following the bridge's key order.
    if (k.result.rfind("error:", 0) == 0) {
      expected = "{\"error\":\"" + k.result.substr(6) + "\",\"id\":" + std::to_string(id) + "}";
    } else {
      expected = "{\"id\":" + std::to_string(id) + ",\"result\":" + k.result + "}";
    }
    EXPECT_EQ(*line, expected) << k.accelerator_json;
  }
  // Closing input ends the bridge, which must exit 0 with no further output and nothing on stderr.
  c.close_stdin();
  EXPECT_EQ(c.wait().code, 0);
  EXPECT_EQ(c.rest_of_stdout(), "");
  EXPECT_EQ(c.stderr_text(), "");
}

TEST(SetShortcutE2E, UnrecognisedKeyText) {
  Child c({"42"});
  ASSERT_TRUE(c.write(request(1, "\"Ctrl+Plus\"")));
  auto line = c.read_line();
  ASSERT_TRUE(line);
  // Only the prefix is compared, up to the scheme of the report address. The \\\" sequences are
  // the JSON-escaped quotes around Plus.
  EXPECT_EQ(line->rfind("{\"error\":\"Invalid shortcut: Couldn't recognize \\\"Plus\\\" as a valid key "
                        "for hotkey, if you feel like it should be, please report this to https://",
                        0),
            0u)
      << *line;
  c.close_stdin();
  EXPECT_EQ(c.wait().code, 0);
}

}  // namespace
