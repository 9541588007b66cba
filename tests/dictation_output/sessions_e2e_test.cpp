// The session methods through the bridge binary. The binary's desktop has no
// application, so every session is without target.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/process.h"

namespace {

using testsupport::Child;

class SessionsE2E : public ::testing::Test {
 protected:
  std::string call(const std::string& method, const std::string& rest = "") {
    ++id_;
    std::string line = "{\"id\":" + std::to_string(id_) + ",\"method\":\"" + method + "\"" + rest + "}\n";
    EXPECT_TRUE(c.write(line));
    auto reply = c.read_line();
    return reply ? *reply : "(no reply)";
  }
  std::string ok(const std::string& result) {
    return "{\"id\":" + std::to_string(id_) + ",\"result\":" + result + "}";
  }
  std::string error(const std::string& text) {
    return "{\"error\":\"" + text + "\",\"id\":" + std::to_string(id_) + "}";
  }
  // Past the 150 ms within which a begin returns the recent session.
  static void outlast_dedupe() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

  Child c{std::vector<std::string>{"42"}};
  int id_ = 0;
};

TEST_F(SessionsE2E, BeginActivateRejectFinish) {
  EXPECT_EQ(call("prime_tray"), ok("null"));
  EXPECT_EQ(call("begin", ",\"origin\":\"tray\""), ok("1"));
  outlast_dedupe();
  EXPECT_EQ(call("begin", ",\"origin\":\"shortcut\""), ok("2"));  // the candidate
  EXPECT_EQ(call("activate", ",\"session\":7"), error("paste:stale dictation session candidate"));
  EXPECT_EQ(call("activate", ",\"session\":1"), ok("null"));  // already active
  EXPECT_EQ(call("reject", ",\"session\":1"), ok("null"));    // the active one: nothing
  EXPECT_EQ(call("activate", ",\"session\":2"), ok("null"));
  EXPECT_EQ(call("activate", ",\"session\":1"), error("paste:stale dictation session candidate"));
  outlast_dedupe();
  EXPECT_EQ(call("begin", ",\"origin\":\"tray\""), ok("3"));
  EXPECT_EQ(call("reject", ",\"session\":3"), ok("null"));
  EXPECT_EQ(call("activate", ",\"session\":3"), error("paste:stale dictation session candidate"));
  EXPECT_EQ(call("finish", ",\"session\":2"), ok("null"));
  EXPECT_EQ(call("finish", ",\"session\":99"), ok("null"));
  c.close_stdin();
  EXPECT_EQ(c.wait().code, 0);
  EXPECT_EQ(c.stderr_text(), "");
}

TEST_F(SessionsE2E, OpenSessionAtExitIsFinishedQuietly) {
  EXPECT_EQ(call("begin", ",\"origin\":\"shortcut\""), ok("1"));
  c.close_stdin();
  EXPECT_EQ(c.wait().code, 0);
  EXPECT_EQ(c.rest_of_stdout(), "");
}

}  // namespace
