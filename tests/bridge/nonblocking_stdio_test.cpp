// The owner may hand over pipes whose open file is non-blocking (the flag is
// shared with it). A read or write that would block must then wait for the
// pipe, without spinning, and go on: no line cut, lost, glued or repeated, and
// the exit status stays what the run gives.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/bridge_session.h"
#include "support/output_lines.h"
#include "support/process.h"

using testsupport::BridgeSession;
using testsupport::Child;
using testsupport::ping;
using testsupport::pong;
using testsupport::TempDir;

namespace {

// How long a response or an exit may take: long enough for a sanitizer build on
// a machine whose every core is busy. A bridge that hangs would hang for ever,
// so a working one never waits this out.
constexpr auto kPatience = std::chrono::seconds(120);

// What one look at process `pid` saw: the CPU time that all its threads have
// used so far (those already ended included), and whether any of its threads
// was runnable, running or waiting for a core. `gone` when it has no process.
struct Glimpse {
  bool gone = false;
  double cpu_seconds = 0;
  bool runnable = false;
};

Glimpse glimpse(pid_t pid) {
  Glimpse g;
  clockid_t clock;
  timespec ts{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) {
    g.gone = true;
    return g;
  }
  g.cpu_seconds = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tasks.c_str());
  if (!d) {
    g.gone = true;
    return g;
  }
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // A thread that ends meanwhile fails the open or the read; it is not
    // runnable then. (A stream would throw on that read.)
    char buf[512];
    ssize_t n = -1;
    if (const int fd = open((tasks + "/" + e->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      n = read(fd, buf, sizeof buf);
      close(fd);
    }
    // The state follows the command name, which is in parentheses and may
    // hold anything.
    const std::string_view stat(buf, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'R') g.runnable = true;
  }
  closedir(d);
  return g;
}

// Expects the bridge to come to wait for a pipe, and then to wait without
// spinning: a loop that retries the blocked read or write at once keeps its
// threads runnable and its CPU time growing.
//
// On a loaded machine a bridge that still works is slow, and its CPU time in a
// second says nothing of a spin. So it is first given until a long deadline
// (for a sanitizer build with every core busy) to finish what it can do: its
// CPU time no longer grows and none of its threads is runnable, at every look
// for a while. A bridge that never gets there spins. Once there, it can only
// wait, and a window of it is judged by its CPU time against the window's
// wall time, and by how often a thread of it is seen runnable; neither
// depends on how busy the machine is.
void expect_idle_wait(pid_t pid) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kStep = std::chrono::milliseconds(50);
  // A thread of a waiting bridge that wakes for a timer now and then uses far
  // less than this in one step.
  constexpr double kQuietCpuPerStep = 0.0025;
  constexpr int kQuietSteps = 20;
  constexpr auto kWindow = std::chrono::seconds(1);

  const auto deadline = Clock::now() + kPatience;
  Glimpse last = glimpse(pid);
  for (int quiet = 0; quiet < kQuietSteps;) {
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "the bridge spins while it waits: still busy after " << kPatience.count() << " s";
      return;
    }
    std::this_thread::sleep_for(kStep);
    const Glimpse now = glimpse(pid);
    if (now.gone) {
      ADD_FAILURE() << "the bridge ended instead of waiting";
      return;
    }
    quiet = now.cpu_seconds - last.cpu_seconds < kQuietCpuPerStep && !now.runnable ? quiet + 1 : 0;
    last = now;
  }

  const Glimpse first = last;
  const auto start = Clock::now();
  int looks = 0, runnable = 0;
  Glimpse now;
  do {
    std::this_thread::sleep_for(kStep);
    now = glimpse(pid);
    ++looks;
    runnable += now.runnable;
  } while (!now.gone && Clock::now() - start < kWindow);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_FALSE(now.gone) << "the bridge ended instead of waiting";
  const double cpu = now.cpu_seconds - first.cpu_seconds;
  EXPECT_LT(cpu, 0.25 * wall) << "the bridge spins while it waits: " << cpu << " s of CPU in " << wall << " s";
  EXPECT_LT(runnable, looks / 2) << "the bridge spins while it waits: runnable at " << runnable << " of " << looks
                                 << " looks";
}

// Pings 1 to `count`, one a line: far more response bytes than a pipe holds.
std::string pings(int count) {
  std::string input;
  for (int id = 1; id <= count; ++id) input += ping(id);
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
    auto line = bridge.read_line(kPatience);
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
  const auto status = bridge.wait(kPatience);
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
  const auto status = bridge.wait(kPatience);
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
  bridge.send(ping(3, 0, false));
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
  ASSERT_TRUE(bridge.write(ping(1)));
  EXPECT_EQ(bridge.read_line(kPatience), pong(1));

  // A pause inside a line, with the first part already read.
  const std::string split = ping(2, 0, false);
  ASSERT_TRUE(bridge.write(split.substr(0, 10)));
  expect_idle_wait(bridge.pid());
  ASSERT_TRUE(bridge.write(split.substr(10) + "\n"));
  EXPECT_EQ(bridge.read_line(kPatience), pong(2));

  // A line far longer than a pipe holds arrives in pieces, the bridge meeting
  // the empty pipe again while the next piece is written.
  ASSERT_TRUE(bridge.write(ping(3, 600'000)));
  EXPECT_EQ(bridge.read_line(kPatience), pong(3));

  bridge.close_stdin();
  const auto status = bridge.wait(kPatience);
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

  const auto status = cleanup.wait(kPatience);
  EXPECT_TRUE(status.exited && status.code == 1) << status.code;
  const std::string err = cleanup.stderr_text();
  EXPECT_TRUE(err.starts_with("Error: Custom { kind: InvalidData, error: Error(\"unknown field `" + shown +
                              "`, expected `paths`\", line: 1, column: "))
      << err.substr(0, 200);
  EXPECT_TRUE(err.ends_with(") }\n")) << err.substr(err.size() > 200 ? err.size() - 200 : 0);
  EXPECT_EQ(err.find('\n'), err.size() - 1);
}

}  // namespace
