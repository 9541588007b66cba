// The session methods through the bridge binary. The binary's desktop has no
// application, so every session is without target.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/method_calls.h"

namespace {

using testsupport::Child;

class SessionsE2E : public testsupport::MethodCallsTest {
 protected:
  // Past the 150 ms within which a begin returns the recent session.
  static void outlast_dedupe() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }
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
