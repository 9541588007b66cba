/*
 * Keeps one pair of per-thread counters behind the run-time lock-order checks. StateLockMark and
 * ForbidOperationLock raise a counter for their lifetime, and check_may_take_operation_lock throws
 * when either counter is above zero.
 */
#include "dictation_output/lock_order.h"

#include "common/thread.h"

namespace dictation_output {
namespace {

// These are counters rather than flags, so nested marks on one thread still work: the check passes
// only once every mark has been destroyed.
thread_local int t_state_held = 0;
thread_local int t_forbid_operation = 0;

}  // namespace

void check_may_take_operation_lock() {
  if (t_state_held > 0) {
    throw common::UnexpectedFailure("output operation lock taken while holding the state lock");
  }
  if (t_forbid_operation > 0) {
    throw common::UnexpectedFailure("output operation lock awaited by the shortcut loop's thread");
  }
}

bool this_thread_holds_state_lock() { return t_state_held > 0; }

StateLockMark::StateLockMark() { ++t_state_held; }
StateLockMark::~StateLockMark() { --t_state_held; }

ForbidOperationLock::ForbidOperationLock() { ++t_forbid_operation; }
ForbidOperationLock::~ForbidOperationLock() { --t_forbid_operation; }

}  // namespace dictation_output
