/*
 * Gives code under test a bridge::SharedStdout that writes into a pipe, and lets the test read the
 * output back line by line. line() serves complete lines from a buffer of earlier reads and polls
 * the read end only when no whole line is buffered. lines() drains only what is already readable,
 * and event_line builds the JSON a shortcut event is expected to produce.
 */
#pragma once
// A shared standard output on a pipe, whose lines a test reads back.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/output.h"

namespace shortcuts_test {

class EventPipe {
 public:
  EventPipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_fd_ = fds[0];
    out = std::make_shared<bridge::SharedStdout>(fds[1]);
    write_fd_ = fds[1];
  }
  ~EventPipe() {
    ::close(read_fd_);
    ::close(write_fd_);
  }

  // The next line, waiting at most `timeout`.
  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{read_fd_, POLLIN, 0};
      // A passed deadline, or a poll that times out or fails, gives nullopt. With a zero timeout,
      // poll returns at once, and lines() relies on that.
      if (left.count() < 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
      // End of file or a read error also ends the wait with nothing.
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Every line written so far (none is waited for).
  std::vector<std::string> lines() {
    std::vector<std::string> v;
    while (auto l = line(std::chrono::milliseconds(0))) v.push_back(*l);
    return v;
  }

  std::shared_ptr<bridge::SharedStdout> out;

 private:
  int read_fd_ = -1, write_fd_ = -1;
  std::string buf_;
};

inline std::string event_line(bool pressed, uint64_t session) {
  return std::string("{\"event\":\"shortcut\",\"pressed\":") + (pressed ? "true" : "false") +
         ",\"session\":" + std::to_string(session) + "}";
}

}  // namespace shortcuts_test
