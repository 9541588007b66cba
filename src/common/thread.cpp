/*
 * Runs bodies on threads, turning escaping exceptions into a diagnostic line and a failure flag
 * that the joiner reads. Thread keeps that flag in a shared bool written by the thread.
 * ThreadScope counts live threads under a mutex and wakes wait() when the count reaches zero.
 */
#include "common/thread.h"

#include <unistd.h>

#include <exception>
#include <system_error>

#include "common/os_error.h"
#include "common/write_all.h"

namespace common {

void report_unexpected_failure(const std::string& what) noexcept {
  // Building the line can itself throw, and this function is noexcept, so any exception is
  // swallowed.
  try {
    (void)write_all(2, "thread panicked: " + what + "\n");
  } catch (...) {
  }
}

void end_process_after_main_thread_failure(const std::string& what) noexcept {
  report_unexpected_failure(what);
  // _exit skips atexit handlers and static destructors, so no other thread is waited for.
  _exit(101);
}

bool run_catching(const std::function<void()>& body) noexcept {
  try {
    body();
    return false;
  } catch (const std::exception& e) {
    report_unexpected_failure(e.what());
  } catch (...) {
    report_unexpected_failure("unknown failure");
  }
  return true;
}

namespace {
template <class F>
std::thread start_thread(F&& f) {
  try {
    return std::thread(std::forward<F>(f));
  } catch (const std::system_error& e) {
    // A thread the system refuses becomes UnexpectedFailure in the creating thread.
    throw UnexpectedFailure("failed to spawn thread: " + os_error_text(e.code().value()));
  }
}
}  // namespace

Thread::Thread(std::function<void()> body) : failed_(std::make_shared<bool>(false)) {
  // The flag is shared so that the running thread can set it even after this Thread object has
  // been moved.
  thread_ = start_thread([failed = failed_, body = std::move(body)] { *failed = run_catching(body); });
}

Thread::~Thread() {
  if (thread_.joinable()) thread_.join();
}

bool Thread::join() {
  if (thread_.joinable()) thread_.join();
  // A default-constructed Thread has no flag and reports no failure.
  return failed_ && *failed_;
}

void ThreadScope::spawn(std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lk(state_->m);
    // The count rises before the thread starts, so a wait() that runs before the thread does still
    // waits for it.
    ++state_->live;
  }
  try {
    start_thread([state = state_, body = std::move(body)] {
      bool failed = run_catching(body);
      std::lock_guard<std::mutex> lk(state->m);
      if (failed) state->failed = true;
      if (--state->live == 0) state->cv.notify_all();
    }).detach();
  } catch (...) {
    // The thread never started, so its count is taken back before rethrowing.
    std::lock_guard<std::mutex> lk(state_->m);
    if (--state_->live == 0) state_->cv.notify_all();
    throw;
  }
}

bool ThreadScope::wait() {
  std::unique_lock<std::mutex> lk(state_->m);
  state_->cv.wait(lk, [&] { return state_->live == 0; });
  return state_->failed;
}

void spawn_detached(std::function<void()> body) {
  start_thread([body = std::move(body)] { run_catching(body); }).detach();
}

}  // namespace common
