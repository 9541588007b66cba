#pragma once
// A test fixture around one bridge binary: sends one request per call, with
// ids counting up from 1, and builds the response lines to expect.

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace testsupport {

class MethodCallsTest : public ::testing::Test {
 protected:
  // Sends {"id":N,"method":"<method>"<rest>} and returns the next line.
  std::string call(const std::string& method, const std::string& rest = "") {
    ++id_;
    std::string line = "{\"id\":" + std::to_string(id_) + ",\"method\":\"" + method + "\"" + rest + "}\n";
    EXPECT_TRUE(c.write(line));
    auto reply = c.read_line();
    return reply ? *reply : "(no reply)";
  }
  // The success and error lines of the last call.
  std::string ok(const std::string& result) { return "{\"id\":" + std::to_string(id_) + ",\"result\":" + result + "}"; }
  std::string error(const std::string& text) { return "{\"error\":\"" + text + "\",\"id\":" + std::to_string(id_) + "}"; }

  Child c{std::vector<std::string>{"42"}};
  int id_ = 0;
};

}  // namespace testsupport
