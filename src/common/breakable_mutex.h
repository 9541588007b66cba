#pragma once
// A mutex that remembers when a holder ended by an unexpected failure.
//
// A guard that is destroyed while an exception unwinds through it (more
// uncaught exceptions than when it was made) marks the mutex broken for the
// rest of the process. Taking a broken mutex still succeeds; the guard tells
// the caller, who reports it, skips its work or goes on, as each operation says.

#include <atomic>
#include <exception>
#include <mutex>

#include "common/thread_annotations.h"

namespace common {

class CAPABILITY("mutex") BreakableMutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool is_broken() const { return broken_.load(std::memory_order_acquire); }
  void mark_broken() { broken_.store(true, std::memory_order_release); }

 private:
  std::mutex m_;
  std::atomic<bool> broken_{false};
};

class SCOPED_CAPABILITY BreakableGuard {
 public:
  explicit BreakableGuard(BreakableMutex& m) ACQUIRE(m)
      : m_(m), uncaught_(std::uncaught_exceptions()) {
    m_.lock();
  }
  ~BreakableGuard() RELEASE() {
    if (std::uncaught_exceptions() > uncaught_) m_.mark_broken();
    m_.unlock();
  }
  BreakableGuard(const BreakableGuard&) = delete;
  BreakableGuard& operator=(const BreakableGuard&) = delete;

  // True when an earlier holder ended by an unexpected failure.
  bool broken() const { return m_.is_broken(); }

 private:
  BreakableMutex& m_;
  int uncaught_;
};

}  // namespace common
