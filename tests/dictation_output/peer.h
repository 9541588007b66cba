#pragma once
// Test access to the dictation output's locks (breaking them, holding them).

#include <optional>
#include <stdexcept>

#include "dictation_output/dictation_output.h"

namespace dictation_output {

struct DictationOutputTestPeer {
  static common::BreakableMutex& operation(DictationOutput& o) { return o.inner_->operation; }
  static common::BreakableMutex& state(DictationOutput& o) { return o.inner_->state; }

  // References to the output's shared state: 1 once every restore thread
  // has ended (tests hold the only other one).
  static long references(const DictationOutput& o) { return o.inner_.use_count(); }
  // The active session's lease and the clipboard generation, read under the
  // state lock.
  static std::optional<ClipboardLease> active_lease(DictationOutput& o) {
    common::BreakableGuard g(o.inner_->state);
    if (!o.inner_->output.active) return std::nullopt;
    return o.inner_->output.active->lease;
  }
  static uint64_t clipboard_generation(DictationOutput& o) {
    common::BreakableGuard g(o.inner_->state);
    return o.inner_->output.clipboard_generation;
  }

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
