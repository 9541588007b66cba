// Giving the user's clipboard back after a paste, on short-lived detached
// threads that each hold a reference to the output.

#include <algorithm>

#include "common/thread.h"
#include "dictation_output/clipboard_access.h"
#include "dictation_output/dictation_output.h"
#include "dictation_output/lock_order.h"

namespace dictation_output {

void DictationOutput::schedule_restore(uint64_t session, uint64_t generation, std::string text) {
  common::spawn_detached([self = *this, session, generation, text = std::move(text)]() mutable {
    platform::sleep_for(RESTORE_DELAY);
    self.restore_if_current(session, generation, text);
  });
}

void DictationOutput::restore_if_current(uint64_t session, uint64_t generation, const std::string& text) {
  Inner& in = *inner_;
  check_may_take_operation_lock();
  common::BreakableGuard op(in.operation);  // a broken mark is ignored
  common::BreakableGuard guard(in.state);
  StateLockMark mark;
  if (guard.broken()) return;
  OutputState& st = in.output;
  if (!staged_lease_is_current(st, session, generation, text)) return;
  std::optional<ClipboardLease>& lease = st.active->lease;
  auto clipboard = open_clipboard();
  if (!clipboard) return;  // the lease stays for a later try
  auto current = clipboard->get_text();
  if (!current || current.value() != text) {
    // Unreadable, or the user copied something newer: that stays.
    lease.reset();
    return;
  }
  if (restore_clipboard(*clipboard, lease->snapshot)) lease.reset();
}

void DictationOutput::schedule_finished_restore(ClipboardLease lease) {
  const platform::Duration elapsed = platform::now() - lease.staged_at;
  const platform::Duration delay = std::max(platform::Duration::zero(), RESTORE_DELAY - elapsed);
  common::spawn_detached([self = *this, lease = std::move(lease), delay]() mutable {
    if (delay > platform::Duration::zero()) platform::sleep_for(delay);
    self.restore_finished_lease(std::move(lease));
  });
}

void DictationOutput::restore_finished_lease(ClipboardLease lease) {
  Inner& in = *inner_;
  check_may_take_operation_lock();
  common::BreakableGuard op(in.operation);  // a broken mark is ignored
  common::BreakableGuard guard(in.state);
  StateLockMark mark;
  if (guard.broken()) return;
  // No session is consulted: only whether anything wrote since.
  if (in.output.clipboard_generation != lease.generation) return;
  auto clipboard = open_clipboard();
  if (!clipboard) return;
  auto current = clipboard->get_text();
  if (!current || current.value() != lease.text) return;
  (void)restore_clipboard(*clipboard, lease.snapshot);
}

}  // namespace dictation_output
