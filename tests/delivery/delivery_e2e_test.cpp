// The delivery methods through the bridge binary. Its desktop has no
// application, so a session has no target and every delivery copies.

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace {

using testsupport::Child;

class DeliveryE2E : public ::testing::Test {
 protected:
  std::string call(const std::string& method, const std::string& rest = "") {
    ++id_;
    std::string line = "{\"id\":" + std::to_string(id_) + ",\"method\":\"" + method + "\"" + rest + "}\n";
    EXPECT_TRUE(c.write(line));
    auto reply = c.read_line();
    return reply ? *reply : "(no reply)";
  }
  std::string ok(const std::string& result) { return "{\"id\":" + std::to_string(id_) + ",\"result\":" + result + "}"; }
  std::string error(const std::string& text) {
    return "{\"error\":\"" + text + "\",\"id\":" + std::to_string(id_) + "}";
  }

  Child c{std::vector<std::string>{"42"}};
  int id_ = 0;
};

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
