// How the protocol loop cuts its input into lines, whatever its reads return:
// the bridge mode in-process, fed from a file (each read as large as the loop
// asks for), from a pipe one chunk per read, from a descriptor whose read
// fails, and through reads that a signal interrupts.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge_mode.h"
#include "support/output_lines.h"

namespace {

constexpr size_t kLimit = bridge::MAX_REQUEST_LINE_BYTES;
const std::string kInvalid = "{\"error\":\"Invalid desktop request\",\"id\":null}";

using testsupport::ping;
using testsupport::pong;

// Short lines of many lengths, a blank one and one in CRLF form, then a line
// of exactly the limit, a short one, the limit again, and a short last line
// without a newline: nothing of the long line before it may reach it.
// At most 60 requests, so that none is ever refused as busy.
struct Stream {
  std::string bytes;
  std::multiset<std::string> answers;
};
Stream mixed_stream() {
  Stream s;
  for (int id = 1; id <= 40; ++id) {
    s.bytes += ping(id, 30 + static_cast<size_t>(id) * 7);
    s.answers.insert(pong(id));
  }
  s.bytes += "  \t\n{\"id\":41,\"method\":\"ping\"}\r\n";
  s.answers.insert(kInvalid);
  s.answers.insert(pong(41));
  s.bytes += ping(42, kLimit) + ping(43) + ping(44, kLimit) + ping(45, 0, false);
  for (int id : {42, 43, 44, 45}) s.answers.insert(pong(id));
  return s;
}

int memory_file(const std::string& content = "") {
  const int fd = memfd_create("bridge-io", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
  return fd;
}

std::string whole(int fd) {
  std::string out;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

struct BridgeRun {
  common::ProcessResult result;
  std::multiset<std::string> answers;
};

// Runs the bridge mode on `input` (closed afterwards); `feed`, when given,
// runs on the calling thread meanwhile.
BridgeRun run_bridge(int input, const std::function<void()>& feed = {}) {
  bridge::BridgeIo io;
  io.serve.input_fd = input;
  io.output_fd = memory_file();
  auto done = std::async(std::launch::async, [&io] { return bridge::run_bridge_mode(42, io); });
  if (feed) feed();
  BridgeRun run{done.get(), {}};
  run.answers = testsupport::lines_of(whole(io.output_fd));
  close(io.output_fd);
  close(input);
  return run;
}

// Waits until the reader has taken every byte out of the pipe; false when it
// has not within a few seconds (it stopped reading).
bool wait_until_read(int read_end) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int pending = 0;
  while (ioctl(read_end, FIONREAD, &pending) == 0 && pending > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

TEST(LineReading, ManyLinesInOneRead) {
  const Stream s = mixed_stream();
  BridgeRun run = run_bridge(memory_file(s.bytes));
  EXPECT_TRUE(run.result.ok());
  EXPECT_EQ(run.answers, s.answers);
}

// Each chunk is written once the one before has been read, so every read
// returns one chunk and lines are cut everywhere: a single byte, a line over
// many reads, several lines and the start of the next in one read.
TEST(LineReading, AnyCutOfTheInputGivesTheSameLines) {
  const Stream s = mixed_stream();
  const std::vector<size_t> cycle = {1, 2, 3, 5, 8, 13, 4093, 65536, 1048575};
  for (size_t first = 0; first < cycle.size(); ++first) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    BridgeRun run = run_bridge(p[0], [&] {
      size_t at = 0;
      for (size_t k = first; at < s.bytes.size(); ++k) {
        const size_t n = std::min(cycle[k % cycle.size()], s.bytes.size() - at);
        const bool taken = write(p[1], s.bytes.data() + at, n) == static_cast<ssize_t>(n) && wait_until_read(p[0]);
        EXPECT_TRUE(taken) << "at byte " << at;
        if (!taken) break;
        at += n;
      }
      close(p[1]);
    });
    EXPECT_TRUE(run.result.ok()) << "cycle from " << cycle[first];
    EXPECT_EQ(run.answers, s.answers) << "cycle from " << cycle[first];
  }
}

// The limit counts the line alone, never what the buffer held before it; one
// byte more ends the bridge without reading on.
TEST(LineReading, LimitCountsTheLineWhereverItStarts) {
  BridgeRun within = run_bridge(memory_file(ping(1) + ping(2, kLimit) + ping(3, kLimit - 1) + ping(4, kLimit)));
  EXPECT_TRUE(within.result.ok());
  EXPECT_EQ(within.answers, (std::multiset<std::string>{pong(1), pong(2), pong(3), pong(4)}));

  BridgeRun over = run_bridge(memory_file(ping(1) + ping(2, kLimit + 1) + ping(3)));
  ASSERT_FALSE(over.result.ok());
  EXPECT_EQ(over.result.error().render(),
            "Custom { kind: InvalidData, error: \"Request exceeds protocol limit\" }");
  EXPECT_EQ(over.answers, std::multiset<std::string>{pong(1)});
}

TEST(LineReading, ReadErrorEndsTheLoopWithNothingWritten) {
  BridgeRun run = run_bridge(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error().render(), "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }");
  EXPECT_TRUE(run.answers.empty());
}

void ignore_signal(int) {}

// A signal that interrupts a read, also in the middle of a line, neither ends
// the loop nor loses a byte.
TEST(LineReading, InterruptedReadsAreRepeated) {
  struct sigaction interrupt {}, saved{};
  interrupt.sa_handler = ignore_signal;  // no SA_RESTART: the read fails with EINTR
  sigemptyset(&interrupt.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &saved), 0);

  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  const int out = memory_file();
  dictation_output::DictationOutput output(42);
  auto channel = shortcuts::make_channel();  // the receiver stays open: nothing here waits on it
  shortcuts::Control& control = *channel.first;
  bridge::ServeOptions options;
  options.input_fd = in[0];
  common::ProcessResult result = common::Ok{};
  std::thread protocol(
      [&] { result = bridge::serve(output, control, std::make_shared<bridge::SharedStdout>(out), options); });

  const std::string line = ping(7);
  for (size_t cut : {size_t{0}, size_t{10}, line.size()}) {
    ASSERT_EQ(write(in[1], line.data(), cut), static_cast<ssize_t>(cut));
    if (!wait_until_read(in[0])) break;  // the loop has ended
    for (int i = 0; i < 20; ++i) {
      // The loop is back in its read, waiting for the rest.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(pthread_kill(protocol.native_handle(), SIGUSR1), 0);
    }
    ASSERT_EQ(write(in[1], line.data() + cut, line.size() - cut), static_cast<ssize_t>(line.size() - cut));
  }
  close(in[1]);
  protocol.join();
  sigaction(SIGUSR1, &saved, nullptr);
  close(in[0]);

  EXPECT_TRUE(result.ok()) << result.error().render();
  EXPECT_EQ(testsupport::lines_of(whole(out)), (std::multiset<std::string>{pong(7), pong(7), pong(7)}));
  close(out);
}

}  // namespace
