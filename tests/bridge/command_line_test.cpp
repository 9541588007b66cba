// The command line through the real binary: modes, owner pid rules, the
// "Error: " line and exit statuses.

#include <gtest/gtest.h>

#include "bridge/entry.h"
#include "support/process.h"

using testsupport::Child;
using testsupport::Outcome;
using testsupport::run_bridge;

namespace {

// Accepted: digits with one optional leading '+', leading zeros, and values from 1 up to
// 4294967295. Refused: empty text, signs alone or doubled, a minus, spaces, decimals, exponents,
// zero and anything past 32 bits.
TEST(OwnerPid, TextRules) {
  struct Case {
    const char* text;
    std::optional<uint32_t> pid;
  } cases[] = {
      {"42", 42u},          {"+42", 42u},         {"0042", 42u},        {"4294967295", 4294967295u},
      {"00000000000000000001", 1u},               {"", std::nullopt},   {"+", std::nullopt},
      {"-", std::nullopt},  {"-42", std::nullopt}, {"++42", std::nullopt}, {" 42", std::nullopt},
      {"42 ", std::nullopt}, {"4.2", std::nullopt}, {"0", std::nullopt},  {"+0", std::nullopt},
      {"000", std::nullopt}, {"4294967296", std::nullopt},              {"99999999999", std::nullopt},
      {"+-1", std::nullopt}, {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    // The streamed text names the failing case in the assertion message.
    EXPECT_EQ(bridge::parse_owner_pid(c.text), c.pid) << "'" << c.text << "'";
  }
}

// Each refused command line exits with status 1, writes nothing to standard output and prints one
// debug-formatted InvalidInput line on standard error; a misspelled or joined flag such as
// "--CLEANUP" or "--cleanup=42" gets the owner-PID message too.
TEST(CommandLine, RefusedCommandLinesNameKindAndMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "Owner PID required"},
      {{"0"}, "Owner PID required"},
      {{"-42"}, "Owner PID required"},
      {{"--CLEANUP", "42"}, "Owner PID required"},
      {{"--cleanup=42"}, "Owner PID required"},
      {{"--cleanup"}, "Owner PID required"},
      {{"--cleanup", "0", "/nonexistent/plan"}, "Owner PID required"},
      {{"--cleanup", "42"}, "Cleanup plan required"},
  };
  for (const auto& c : cases) {
    Outcome r = run_bridge(c.args);
    EXPECT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Error: Custom { kind: InvalidInput, error: \"") + c.message + "\" }\n");
  }
}

// A fourth argument is refused before the plan is touched: the file keeps its bytes.
TEST(CommandLine, FourthCleanupArgumentLeavesThePlanAlone) {
  testsupport::TempDir dir;
  std::string plan = dir.write_file("plan.json", "{\"paths\":[]}");
  Outcome r = run_bridge({"--cleanup", "42", plan, ""});
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.err, "Error: Custom { kind: InvalidInput, error: \"Unexpected cleanup argument\" }\n");
  EXPECT_EQ(testsupport::read_file(plan), "{\"paths\":[]}");
}

// In bridge mode the first argument is the pid and the rest are ignored; one ping gets protocol 1,
// and the end of input ends the process with status 0.
TEST(CommandLine, BridgeModeIgnoresFurtherArgumentsAndEndsCleanly) {
  Outcome r = run_bridge({"42", "--cleanup", "whatever"}, "{\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_TRUE(r.status.exited);
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.out, "{\"id\":1,\"result\":{\"protocol\":1}}\n");
  EXPECT_EQ(r.err, "");
}

// "+7" is a valid pid and no input is given, so nothing is written and the exit is clean.
TEST(CommandLine, EmptyInputEndsAtOnce) {
  Outcome r = run_bridge({"+7"});
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(CommandLine, ClosedStandardDescriptorsAreReplaced) {
  // With standard input closed, /dev/null stands in: the input ends at once.
  Child c(testsupport::bridge_binary(), Child::Options{{"42"}, {}, true, false});
  auto st = c.wait();
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(c.stderr_text(), "");

  // With standard output closed, responses go to /dev/null and the bridge
  // still ends normally at the end of its input.
  Child d(testsupport::bridge_binary(), Child::Options{{"42"}, {}, false, true});
  d.write("{\"id\":1,\"method\":\"ping\"}\n");
  d.close_stdin();
  auto st2 = d.wait();
  EXPECT_EQ(st2.code, 0);
  EXPECT_EQ(d.stderr_text(), "");
}

}  // namespace
