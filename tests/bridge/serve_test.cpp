// The protocol loop in-process, with requests that block or fail on demand.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <set>
#include <mutex>

#include <gtest/gtest.h>

#include "bridge/bridge_mode.h"

namespace {

// Runs the bridge mode on a thread of its own, fed and read through pipes.
// An "activate" request's session says what it does: 0 blocks until
// released, 1 answers at once, 2 fails unexpectedly.
class BridgeHarness {
 public:
  BridgeHarness() {
    int in[2], out[2];
    // Two pipes: the harness writes requests into in[1] for the bridge to read from in[0], and the
    // bridge writes responses into out[1] for the harness to read from out[0].
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    in_w_ = in[1];
    out_r_ = out[0];
    io_.output_fd = out[1];
    io_.serve.input_fd = in[0];
    // Any command other than activate answers the string "other". Session 2 throws, and session 0
    // parks on cv_ until release(). Any other session returns its own number as the result, so a
    // response line shows which request it answers.
    io_.serve.dispatch = [this](bridge::Command c) -> bridge::DispatchResult {
      auto* activate = std::get_if<bridge::cmd::Activate>(&c);
      if (!activate) return json::Value("other");
      auto session = activate->session;
      if (session == 2) throw std::runtime_error("injected failure");
      if (session == 0) {
        std::unique_lock<std::mutex> lk(m_);
        // The predicate also counts a release that came before the wait. released_ never goes back
        // to false, so session-0 requests sent after release() return at once.
        cv_.wait(lk, [&] { return released_; });
      }
      return json::Value(session);
    };
    // The bridge loop runs on a thread of its own. Closing both bridge-side ends when it returns
    // lets line() read end of file instead of waiting for the timeout.
    result_ = std::async(std::launch::async, [this] {
      auto r = bridge::run_bridge_mode(42, io_);
      close(io_.output_fd);
      close(io_.serve.input_fd);
      return r;
    });
  }
  // Order matters: release() lets parked requests finish, closing the input lets the loop see end
  // of file and return, and only then comes the wait. Waiting first could hang on a parked request
  // or a loop still reading. result_ is no longer valid once result() has taken it.
  ~BridgeHarness() {
    release();
    if (in_w_ >= 0) close(in_w_);
    if (result_.valid()) result_.wait();
    close(out_r_);
  }

  // ASSERT_EQ inside a void helper only leaves send(), so a short write fails the test but the
  // caller goes on.
  void send(const std::string& s) { ASSERT_EQ(write(in_w_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void activate(uint64_t id, uint64_t session) {
    send("{\"id\":" + std::to_string(id) + ",\"method\":\"activate\",\"session\":" + std::to_string(session) + "}\n");
  }
  void release() {
    std::lock_guard<std::mutex> lk(m_);
    released_ = true;
    cv_.notify_all();
  }
  void end_input() {
    close(in_w_);
    in_w_ = -1;
  }
  // Returns one response line without its line feed and keeps any bytes after it in buf_ for the
  // next call. It yields "<timeout>" when nothing arrives within timeout_ms, and "<eof>" when the
  // output end is closed or the read fails, so a test fails on a comparison instead of hanging.
  std::string line(int timeout_ms = 5000) {
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      pollfd p{out_r_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return "<timeout>";
      char b[4096];
      ssize_t n = read(out_r_, b, sizeof b);
      if (n <= 0) return "<eof>";
      buf_.append(b, static_cast<size_t>(n));
    }
  }
  common::ProcessResult result() { return result_.get(); }

 private:
  bridge::BridgeIo io_;
  int in_w_ = -1, out_r_ = -1;
  std::string buf_;
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  std::future<common::ProcessResult> result_;
};

// Requests 1 to 64 all park in session 0 and fill the slots, so request 65 is refused at once even
// though its session would answer immediately. After release the 64 lines go into a set: 64
// distinct entries means each request got its own answer, in any order. Request 66 then succeeds,
// so the slots came back.
TEST(Serve, SixtyFifthRequestIsBusyAndSlotsComeBack) {
  BridgeHarness h;
  for (int i = 1; i <= 64; ++i) h.activate(i, 0);
  h.activate(65, 1);
  EXPECT_EQ(h.line(), "{\"error\":\"Native output is busy\",\"id\":65}");
  h.release();
  std::set<std::string> answered;
  for (int i = 1; i <= 64; ++i) answered.insert(h.line());
  EXPECT_EQ(answered.size(), 64u);
  EXPECT_TRUE(answered.count("{\"id\":64,\"result\":0}"));
  h.activate(66, 1);
  EXPECT_EQ(h.line(), "{\"id\":66,\"result\":1}");
  h.end_input();
  EXPECT_TRUE(h.result().ok());
}

// Request 1 parks while request 2 answers at once, so request 2's line comes first.
TEST(Serve, ResponsesComeInCompletionOrder) {
  BridgeHarness h;
  h.activate(1, 0);
  h.activate(2, 1);
  EXPECT_EQ(h.line(), "{\"id\":2,\"result\":1}");
  h.release();
  EXPECT_EQ(h.line(), "{\"id\":1,\"result\":0}");
  h.end_input();
  EXPECT_TRUE(h.result().ok());
}

// Request 1 throws in dispatch and gets no line read for it. The loop still serves request 3, and
// the failure surfaces only in run_bridge_mode's result once input ends.
TEST(Serve, FailedRequestThreadEndsTheBridgeAfterTheInput) {
  BridgeHarness h;
  h.activate(1, 2);
  h.activate(3, 1);
  EXPECT_EQ(h.line(), "{\"id\":3,\"result\":1}");  // the loop goes on serving
  h.end_input();
  auto r = h.result();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().render(), "Custom { kind: Other, error: \"Protocol thread panicked\" }");
}

}  // namespace
