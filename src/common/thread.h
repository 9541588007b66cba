#pragma once
// Threads whose unexpected failures are seen by whoever waits for them.
//
// An unexpected failure is an exception that escapes a thread's body. It ends
// that thread, writes one diagnostic line to standard error, and the joiner
// learns that the thread failed. Creating a thread that the system refuses
// throws UnexpectedFailure("failed to spawn thread: " + the system's error
// text) in the creating thread.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace common {

class UnexpectedFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `body`; on an escaping exception writes the diagnostic and returns true.
bool run_catching(const std::function<void()>& body) noexcept;

// Writes the diagnostic line of an unexpected failure to standard error.
void report_unexpected_failure(const std::string& what) noexcept;

// An unexpected failure of the main thread: writes the diagnostic and ends the
// process at once with status 101, without waiting for any other thread and
// without the shutdown steps.
[[noreturn]] void end_process_after_main_thread_failure(const std::string& what) noexcept;

// A joinable thread; join() tells whether its body failed.
class Thread {
 public:
  Thread() = default;
  explicit Thread(std::function<void()> body);
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&&) noexcept = default;
  ~Thread();

  bool joinable() const { return thread_.joinable(); }
  // Waits for the thread; true when its body ended by an unexpected failure.
  bool join();

 private:
  std::thread thread_;
  std::shared_ptr<bool> failed_;
};

// Runs threads whose handles are dropped at once; wait() returns once every
// one of them has ended and tells whether any of them failed.
class ThreadScope {
 public:
  ThreadScope() = default;
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;
  ~ThreadScope() { wait(); }

  void spawn(std::function<void()> body);
  bool wait();

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::size_t live = 0;
    bool failed = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A thread that nobody waits for.
void spawn_detached(std::function<void()> body);

}  // namespace common
