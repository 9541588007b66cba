// The line protocol through the real binary over pipes.

#include <set>

#include <gtest/gtest.h>

#include "support/output_lines.h"
#include "support/process.h"

using testsupport::Child;
using testsupport::Outcome;
using testsupport::run_bridge;

namespace {

const char* kInvalid = "{\"error\":\"Invalid desktop request\",\"id\":null}";

Outcome run_with_input(const std::string& input) { return testsupport::run_bridge({"42"}, input); }

TEST(Protocol, PingAndLineForms) {
  Outcome r = run_with_input(
      "{\"id\":1,\"method\":\"ping\"}\n"
      "\n"                                             // empty line
      " \t \n"                                         // blank line
      "{\"method\":\"ping\",\"id\":2}\r\n"             // reversed pairs, CRLF
      "{\"id\":3,\"method\":0,\"x\":[1,{\"y\":null}]}\n"  // position, ignored pairs
      "{\"id\":4,\"method\":\"ping\"}{\"id\":5,\"method\":\"ping\"}\n"  // two objects
      "[{\"id\":6,\"method\":\"ping\"}]\n"
      "{\"id\":7,\"method\":\"ping\"}");                // last line without newline
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testsupport::lines_of(r.out), (std::multiset<std::string>{
                                "{\"id\":1,\"result\":{\"protocol\":1}}", "{\"id\":2,\"result\":{\"protocol\":1}}",
                                "{\"id\":3,\"result\":{\"protocol\":1}}", "{\"id\":7,\"result\":{\"protocol\":1}}",
                                kInvalid, kInvalid, kInvalid, kInvalid}));
}

TEST(Protocol, SameIdTwiceIsAnsweredTwice) {
  Outcome r = run_with_input("{\"id\":5,\"method\":\"ping\"}\n{\"id\":5,\"method\":\"ping\"}\n");
  EXPECT_EQ(testsupport::lines_of(r.out), (std::multiset<std::string>{"{\"id\":5,\"result\":{\"protocol\":1}}",
                                                         "{\"id\":5,\"result\":{\"protocol\":1}}"}));
}

TEST(Protocol, LineLimit) {
  const size_t limit = 1048576;
  const std::string ok = "{\"id\":9,\"result\":{\"protocol\":1}}\n";
  const std::string too_long =
      "Error: Custom { kind: InvalidData, error: \"Request exceeds protocol limit\" }\n";

  Outcome at_limit = run_with_input(testsupport::ping(9, limit) + testsupport::ping(9, limit, false));
  EXPECT_EQ(at_limit.status.code, 0);
  EXPECT_EQ(at_limit.out, ok + ok);

  Outcome over = run_with_input(testsupport::ping(9, limit + 1) + "{\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(over.status.code, 1);
  EXPECT_EQ(over.out, "");
  EXPECT_EQ(over.err, too_long);

  Outcome over_unterminated = run_with_input(testsupport::ping(9, limit + 1, false));
  EXPECT_EQ(over_unterminated.status.code, 1);
  EXPECT_EQ(over_unterminated.err, too_long);

  // Lines answered before the long one keep their answers.
  Outcome after_ping = run_with_input("{\"id\":1,\"method\":\"ping\"}\n" + std::string(3 * limit, 'x'));
  EXPECT_EQ(after_ping.status.code, 1);
  EXPECT_EQ(after_ping.out, "{\"id\":1,\"result\":{\"protocol\":1}}\n");
  EXPECT_EQ(after_ping.err, too_long);
}

// A zero written with half a line of zeros and half a line of exponent digits
// is read in one pass: were the zeros looked at again for each exponent digit,
// this one line would hold up the protocol thread for minutes.
TEST(Protocol, LongZeroWithLongExponentIsReadAtOnce) {
  const std::string head = "{\"id\":1,\"method\":\"ping\",\"n\":0.";
  const size_t digits = (1048576 - head.size() - 3) / 2;
  const std::string line = head + std::string(digits, '0') + "e" + std::string(digits, '9') + "}\n";
  ASSERT_LE(line.size(), 1048576u);
  Outcome r = run_with_input(line + "{\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(testsupport::lines_of(r.out), (std::multiset<std::string>{"{\"id\":1,\"result\":{\"protocol\":1}}",
                                                         "{\"id\":2,\"result\":{\"protocol\":1}}"}));
}

TEST(Protocol, DeliveryLimitsComeFirst) {
  std::string at_limit(262144, 'x');
  std::string over(262145, 'x');
  // 87,382 three-byte characters: within the character count, over in bytes.
  std::string wide;
  for (int i = 0; i < 87382; ++i) wide += "\xe2\x82\xac";
  Outcome r = run_with_input(
      "{\"id\":1,\"method\":\"deliver\",\"session\":999,\"text\":\"" + over + "\"}\n" +
      "{\"id\":2,\"method\":\"copy\",\"session\":999,\"text\":\"" + wide + "\"}\n" +
      "{\"id\":3,\"method\":\"type_delta\",\"session\":1,\"text\":\"\",\"backspaces\":4097}\n" +
      "{\"id\":4,\"method\":\"type_delta\",\"session\":1,\"text\":\"" + over + "\",\"backspaces\":4097}\n");
  EXPECT_EQ(r.status.code, 0);
  // Responses come in completion order: compare as a set of lines.
  for (const char* line : {
           "{\"error\":\"Transcript exceeds the delivery limit\",\"id\":1}\n",
           "{\"error\":\"Transcript exceeds the delivery limit\",\"id\":2}\n",
           "{\"error\":\"Live correction exceeds the delivery limit\",\"id\":3}\n",
           "{\"error\":\"Transcript exceeds the delivery limit\",\"id\":4}\n",
       }) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  }
  Outcome within = run_with_input("{\"id\":1,\"method\":\"copy\",\"session\":1,\"text\":\"" + at_limit + "\"}\n");
  EXPECT_EQ(within.out.find("delivery limit"), std::string::npos) << within.out;
}

TEST(Protocol, ReaderThatWentAwayEndsTheBridgeOnItsOwnReply) {
  Child c({"42"});
  c.close_stdout();
  // The bridge's own invalid-request reply cannot be written: broken pipe.
  c.write("not json\n");
  c.close_stdin();
  auto st = c.wait();
  EXPECT_EQ(st.code, 1);
  EXPECT_EQ(c.stderr_text(), "Error: Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }\n");
}

TEST(Protocol, LostResponsesAreIgnored) {
  Child c({"42"});
  c.close_stdout();
  // A request thread's response that cannot be written is simply lost.
  c.write("{\"id\":1,\"method\":\"ping\"}\n");
  c.close_stdin();
  auto st = c.wait();
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(c.stderr_text(), "");
}

}  // namespace
