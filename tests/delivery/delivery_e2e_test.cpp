// The delivery methods through the bridge binary. Its desktop has no
// application, so a session has no target and every delivery copies.

#include <gtest/gtest.h>

#include <string>

#include "support/method_calls.h"

namespace {

using testsupport::Child;

using DeliveryE2E = testsupport::MethodCallsTest;

TEST_F(DeliveryE2E, ASessionWithoutTargetCopies) {
  EXPECT_EQ(call("deliver", ",\"session\":1,\"text\":\"hi\""), error("paste:stale dictation session"));
  EXPECT_EQ(call("begin", ",\"origin\":\"shortcut\""), ok("1"));
  EXPECT_EQ(call("deliver", ",\"session\":1,\"text\":\"\""), ok("\"inserted\""));
  EXPECT_EQ(call("deliver", ",\"session\":1,\"text\":\"hello\""), ok("\"copied\""));
  EXPECT_EQ(call("copy", ",\"session\":1,\"text\":\"again\""), ok("\"copied\""));
  EXPECT_EQ(call("type_delta", ",\"session\":1,\"text\":\"x\",\"backspaces\":2"),
            error("preflight:dictation session is clipboard-only"));
  EXPECT_EQ(call("type_delta", ",\"session\":2,\"text\":\"x\",\"backspaces\":0"),
            error("preflight:stale dictation session before live typing"));
  c.close_stdin();
  EXPECT_EQ(c.wait().code, 0);
  EXPECT_EQ(c.stderr_text(), "");
}

}  // namespace
