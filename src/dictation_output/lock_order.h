#pragma once
// The lock rules of the dictation output, checked at run time on top of the
// static annotations:
// - the operation lock is never taken while the same thread holds the state lock;
// - the main thread never waits for the operation lock while it serves the
//   shortcut loop (keyboard work queued by a request thread that holds the
//   operation lock could then never run);
// - no thread holds the state lock while it waits for the main thread
//   (callers of the main queue check `this_thread_holds_state_lock`).
// A broken rule is an unexpected failure (exception), never a silent deadlock.

namespace dictation_output {

// Throws common::UnexpectedFailure when this thread may not wait for the
// operation lock now.
void check_may_take_operation_lock();

// True while this thread holds the dictation output's state lock.
bool this_thread_holds_state_lock();

// Marks, for its lifetime, that this thread holds the state lock.
class StateLockMark {
 public:
  StateLockMark();
  ~StateLockMark();
  StateLockMark(const StateLockMark&) = delete;
  StateLockMark& operator=(const StateLockMark&) = delete;
};

// For its lifetime, this thread (the main thread running the shortcut loop)
// must not wait for the operation lock.
class ForbidOperationLock {
 public:
  ForbidOperationLock();
  ~ForbidOperationLock();
  ForbidOperationLock(const ForbidOperationLock&) = delete;
  ForbidOperationLock& operator=(const ForbidOperationLock&) = delete;
};

}  // namespace dictation_output
