// The owner may hand over pipes whose open file is non-blocking (the flag is
// shared with it). A read or write that would block must then wait for the
// pipe, without spinning, and go on: no line cut, lost, glued or repeated, and
// the exit status stays what the run gives.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/bridge_session.h"
#include "support/output_lines.h"
#include "support/process.h"

using testsupport::BridgeSession;
using testsupport::Child;
using testsupport::pong;
using testsupport::TempDir;

namespace {

// CPU time (user and system) that process `pid` has used so far, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold
  // anything: state is field 3, utime and stime are fields 14 and 15.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int field = 3; field < 14; ++field) rest >> skip;
  long long utime = 0, stime = 0;
  rest >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Lets the bridge finish what it can do (its CPU time stops growing for a
// while, within a few seconds), then leaves it alone for a second in which it
// can only wait for a pipe, and expects it to use little CPU time meanwhile: a
// loop that retries the blocked read or write at once would take all of that
// second. The bounds are loose, for the sanitizer builds.
void expect_idle_wait(pid_t pid) {
  constexpr auto kStep = std::chrono::milliseconds(100);
  double last = cpu_seconds(pid);
  for (int step = 0, quiet = 0; step < 50 && quiet < 3; ++step) {
    std::this_thread::sleep_for(kStep);
    const double now = cpu_seconds(pid);
    quiet = now - last < 0.02 ? quiet + 1 : 0;
    last = now;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(cpu_seconds(pid) - last, 0.4) << "the bridge spins while it waits";
}

std::string ping(int id, const std::string& pad = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"method":"ping")" + (pad.empty() ? "" : R"(,"pad":")" + pad + "\"") +
         "}";
}

// Pings 1 to `count`, one a line: far more response bytes than a pipe holds.
std::string pings(int count) {
  std::string input;
  for (int id = 1; id <= count; ++id) input += ping(id) + "\n";
  return input;
}

// The bridge in bridge mode, given its standard descriptor `fd` non-blocking.
Child bridge_with_nonblocking(int fd) {
  return Child(testsupport::bridge_binary(), Child::Options{{std::to_string(getpid())}, {}, false, false, {fd}});
}

TEST(NonblockingStdio, PausedReaderOfOutputGetsEveryResponseWholeAndOnce) {
  // The bridge meets the full pipe with request threads and its own busy
  // replies alike.
  constexpr int kPings = 5000;
  Child bridge = bridge_with_nonblocking(1);
  std::thread feeder([&] { EXPECT_TRUE(bridge.write(pings(kPings))); });

  expect_idle_wait(bridge.pid());

  std::vector<std::string> lines;
  while (lines.size() < kPings) {
    auto line = bridge.read_line();
    if (!line) break;
    lines.push_back(std::move(*line));
  }
  // A bridge that stopped answering is ended, so that the feeder's write ends too.
  if (lines.size() < kPings) kill(bridge.pid(), SIGKILL);
  feeder.join();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kPings)) << bridge.stderr_text();

  std::set<int> answered;
  static const std::regex busy_re(R"(\{"error":"Native output is busy","id":(\d+)\})");
  for (const std::string& line : lines) {
    std::smatch m;
    const bool is_busy = std::regex_match(line, m, busy_re);
    const int id = is_busy ? std::stoi(m[1]) : std::atoi(line.c_str() + 6);
    ASSERT_TRUE(is_busy || line == pong(id)) << line;
    EXPECT_TRUE(answered.insert(id).second) << "id " << id << " answered twice";
  }
  bridge.close_stdin();
  const auto status = bridge.wait();
  EXPECT_TRUE(status.exited && status.code == 0) << status.code << "\n" << bridge.stderr_text();
  EXPECT_EQ(bridge.rest_of_stdout(), "");
  // kPings distinct ids from 1 to kPings: each one answered.
  EXPECT_EQ(*answered.begin(), 1);
  EXPECT_EQ(*answered.rbegin(), kPings);
}

TEST(NonblockingStdio, ReaderGoneWhileWaitingEndsTheWait) {
  Child bridge = bridge_with_nonblocking(1);
  std::thread feeder([&] {
    bridge.write(pings(5000));
    bridge.close_stdin();
  });
  expect_idle_wait(bridge.pid());
  // The bridge waits for the full pipe; without a reader it can never drain.
  bridge.close_stdout();
  feeder.join();
  const auto status = bridge.wait(std::chrono::seconds(10));
  ASSERT_TRUE(status.exited) << "the bridge went on waiting";
  // Lost responses are no error, but the protocol loop was waiting to write a
  // busy reply of its own, and that write's failure ends it with its cause.
  EXPECT_EQ(status.code, 1);
  EXPECT_NE(bridge.stderr_text().find("kind: BrokenPipe"), std::string::npos) << bridge.stderr_text();
}

TEST(NonblockingStdio, ResponseLargerThanThePipeIsNotCutNorGlued) {
  constexpr int kFiles = 1000;
  TempDir t;
  std::set<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    // Long names make the listing several times what a pipe holds.
    const std::string name = std::string(200, 'n') + std::to_string(i);
    t.write_file(name, "x");
    names.insert(name);
  }
  BridgeSession bridge({}, {1});
  const std::string token = bridge.register_folder(1, t.path());
  bridge.send(R"({"id":2,"method":"watch_scan","token":")" + token + R"("})");
  bridge.send(ping(3));
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::string scan, other;
  for (int n = 0; n < 2; ++n) {
    std::string line = bridge.next_line();
    (line.starts_with(R"({"id":2,)") ? scan : other) = std::move(line);
  }
  EXPECT_EQ(other, pong(3));
  ASSERT_TRUE(scan.starts_with(R"({"id":2,"result":[{)") && scan.ends_with("}]}")) << scan.size();
  static const std::regex entry_re(R"re(\{"mtime":\d+,"name":"(n+\d+)","size":1\})re");
  std::set<std::string> listed;
  for (std::sregex_iterator it(scan.begin(), scan.end(), entry_re), end; it != end; ++it) listed.insert((*it)[1]);
  EXPECT_EQ(listed, names);
}

TEST(NonblockingStdio, PausesInInputAreWaitedFor) {
  Child bridge = bridge_with_nonblocking(0);
  // The bridge met the empty pipe before this first line was written.
  ASSERT_TRUE(bridge.write(ping(1) + "\n"));
  EXPECT_EQ(bridge.read_line(), pong(1));

  // A pause inside a line, with the first part already read.
  const std::string split = ping(2);
  ASSERT_TRUE(bridge.write(split.substr(0, 10)));
  expect_idle_wait(bridge.pid());
  ASSERT_TRUE(bridge.write(split.substr(10) + "\n"));
  EXPECT_EQ(bridge.read_line(), pong(2));

  // A line far longer than a pipe holds arrives in pieces, the bridge meeting
  // the empty pipe again while the next piece is written.
  ASSERT_TRUE(bridge.write(ping(3, std::string(600'000, 'p')) + "\n"));
  EXPECT_EQ(bridge.read_line(), pong(3));

  bridge.close_stdin();
  const auto status = bridge.wait();
  EXPECT_TRUE(status.exited && status.code == 0) << status.code << "\n" << bridge.stderr_text();
  EXPECT_EQ(bridge.rest_of_stdout(), "");
}

TEST(NonblockingStdio, CleanupErrorLineLargerThanThePipeArrivesWhole) {
  // An unknown key of zero-width spaces: each is shown escaped as \u{200b} in
  // the error line, which so becomes far longer than a pipe holds.
  constexpr int kChars = 20'000;
  std::string key, shown;
  for (int i = 0; i < kChars; ++i) {
    key += "\xE2\x80\x8B";
    shown += "\\u{200b}";
  }
  TempDir t;
  const std::string plan = t.write_file("plan.json", "{\"" + key + "\":[]}");
  Child cleanup(testsupport::bridge_binary(), Child::Options{{"--cleanup", "42", plan}, {}, false, false, {2}});
  expect_idle_wait(cleanup.pid());

  const auto status = cleanup.wait();
  EXPECT_TRUE(status.exited && status.code == 1) << status.code;
  const std::string err = cleanup.stderr_text();
  EXPECT_TRUE(err.starts_with("Error: Custom { kind: InvalidData, error: Error(\"unknown field `" + shown +
                              "`, expected `paths`\", line: 1, column: "))
      << err.substr(0, 200);
  EXPECT_TRUE(err.ends_with(") }\n")) << err.substr(err.size() > 200 ? err.size() - 200 : 0);
  EXPECT_EQ(err.find('\n'), err.size() - 1);
}

}  // namespace
