#pragma once
// Test access to the dictation output's locks (breaking them, holding them).

#include <stdexcept>

#include "dictation_output/dictation_output.h"

namespace dictation_output {

struct DictationOutputTestPeer {
  static common::BreakableMutex& operation(DictationOutput& o) { return o.inner_->operation; }
  static common::BreakableMutex& state(DictationOutput& o) { return o.inner_->state; }

  // Breaks a lock the way an unexpected failure does: by throwing while holding it.
  static void break_lock(common::BreakableMutex& m) {
    try {
      common::BreakableGuard g(m);
      throw std::runtime_error("failure while holding the lock");
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace dictation_output
