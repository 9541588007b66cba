// Session bookkeeping of the dictation output.

#include <unistd.h>

#include "dictation_output/dictation_output.h"
#include "dictation_output/errors.h"
#include "dictation_output/lock_order.h"

namespace dictation_output {
namespace {

// The comparison uses <=, so a begin exactly BEGIN_DEDUPE_WINDOW after the session's start still
// returns that session.
bool is_recent(platform::Instant begin, const OutputSession& s) {
  return platform::distance(begin, s.started_at) <= BEGIN_DEDUPE_WINDOW;
}

}  // namespace

pid_t DictationOutput::owner_or_self() const {
  // getpid is used only when Inner was built without an owner pid.
  return inner_->owner_pid ? *inner_->owner_pid : ::getpid();
}

// The frontmost application is read before the state lock is taken. Order matters here. Suppose a
// candidate started 500 ms ago and the active session started 100 ms ago. The candidate is
// dropped, then the active session's number is returned and no new session is made.
uint64_t DictationOutput::begin_session(Origin origin) {
  Inner& in = *inner_;
  const platform::Instant begin = platform::now();
  std::optional<platform::RunningApplication> captured;
  pid_t captured_pid = 0;
  if (origin == Origin::Shortcut) {
    captured = platform::frontmost_application();
    if (captured) captured_pid = captured->process_identifier();
  }

  // Handles dropped here are released after the state lock (declared first,
  // destroyed last).
  std::optional<OutputSession> discarded;
  std::optional<TrayTarget> old_tray;

  // With a broken mark, it proceeds anyway, because this method cannot fail.
  common::BreakableGuard guard(in.state);  // a broken mark is ignored
  StateLockMark mark;
  OutputState& st = in.output;

  if (st.candidate && is_recent(begin, *st.candidate)) return st.candidate->id;
  if (st.candidate) discarded = std::exchange(st.candidate, std::nullopt);
  if (st.active && is_recent(begin, *st.active)) return st.active->id;

  std::optional<platform::RunningApplication> target = std::move(captured);
  pid_t target_pid = captured_pid;
  // Every begin that gets past the dedupe checks consumes the tray target, even a Shortcut begin
  // or one whose target is too old.
  old_tray = std::exchange(st.tray_target, std::nullopt);
  if (old_tray) {
    // Suppose the tray target was primed 12 s ago. It is older than 10 s, so a Tray begin gets no
    // target and its session starts clipboard-only.
    const auto age = platform::distance(platform::now(), old_tray->captured_at);
    if (age <= TRAY_TARGET_MAX_AGE && origin == Origin::Tray) {
      target = old_tray->app;
      target_pid = old_tray->pid;
    }
  }

  OutputSession session;
  // fetch_add returns the previous value, so the first session is 1 and the second is 2. Numbers
  // are never reused.
  session.id = in.next_session_id.fetch_add(1, std::memory_order_seq_cst) + 1;
  session.started_at = begin;
  session.target = std::move(target);
  session.target_pid = session.target ? target_pid : 0;
  session.clipboard_only = !session.target;
  const uint64_t id = session.id;
  // A new session fills the active slot only when it is empty. Otherwise it becomes the candidate,
  // and any older candidate was already discarded above.
  if (!st.active) {
    st.active = std::move(session);
  } else {
    st.candidate = std::move(session);
  }
  return id;
}

void DictationOutput::prime_tray_target() {
  Inner& in = *inner_;
  const platform::Instant now = platform::now();
  // The frontmost application is read before the lock, as in begin_session. If the owner is in
  // front, the tray target is cleared.
  std::optional<platform::RunningApplication> app = platform::frontmost_application();
  pid_t pid = 0;
  if (app) {
    pid = app->process_identifier();
    if (pid == owner_or_self()) app.reset();
  }
  std::optional<TrayTarget> old;  // released after the lock
  common::BreakableGuard guard(in.state);
  StateLockMark mark;
  if (guard.broken()) return;
  // The old target is cleared even when there is no new one, so the next Tray begin gets no
  // target.
  old = std::exchange(in.output.tray_target, std::nullopt);
  if (app) in.output.tray_target = TrayTarget{std::move(*app), pid, now};
}

common::Status DictationOutput::activate_session(uint64_t n) {
  Inner& in = *inner_;
  check_may_take_operation_lock();
  common::BreakableGuard op(in.operation);
  if (op.broken()) return common::err(kind_err("paste", "output operation lock poisoned"));
  std::optional<ClipboardLease> lease;
  {
    common::BreakableGuard guard(in.state);
    StateLockMark mark;
    std::optional<OutputSession> replaced;  // its handle is released under the state lock
    if (guard.broken()) return common::err(kind_err("paste", "output state lock poisoned"));
    OutputState& st = in.output;
    // Activating the number that is already active succeeds with no change.
    if (st.active && st.active->id == n) return {};
    if (!st.candidate || st.candidate->id != n) {
      return common::err(kind_err("paste", "stale dictation session candidate"));
    }
    // The inner exchange empties the candidate slot. The outer exchange moves the candidate into
    // active and hands back the session it replaced.
    replaced = std::exchange(st.active, std::exchange(st.candidate, std::nullopt));
    if (replaced) lease = std::exchange(replaced->lease, std::nullopt);
  }
  // The restore is scheduled only after the state lock is released, as schedule_finished_restore
  // requires.
  if (lease) schedule_finished_restore(std::move(*lease));
  return {};
}

void DictationOutput::reject_session_candidate(uint64_t n) {
  Inner& in = *inner_;
  check_may_take_operation_lock();
  common::BreakableGuard op(in.operation);  // a broken mark is ignored
  std::optional<OutputSession> discarded;
  common::BreakableGuard guard(in.state);
  StateLockMark mark;
  if (guard.broken()) return;
  // Only a candidate with this number is discarded. An active session with the same number is left
  // alone.
  if (in.output.candidate && in.output.candidate->id == n) {
    discarded = std::exchange(in.output.candidate, std::nullopt);
  }
}

void DictationOutput::finish_session(uint64_t n) {
  Inner& in = *inner_;
  check_may_take_operation_lock();
  common::BreakableGuard op(in.operation);  // a broken mark is ignored
  std::optional<OutputSession> removed;
  {
    common::BreakableGuard guard(in.state);
    StateLockMark mark;
    if (guard.broken()) return;
    OutputState& st = in.output;
    // The candidate is checked before the active session.
    if (st.candidate && st.candidate->id == n) {
      removed = std::exchange(st.candidate, std::nullopt);
    } else if (st.active && st.active->id == n) {
      removed = std::exchange(st.active, std::nullopt);
    } else {
      return;
    }
  }
  // The lease is taken out before the session is dropped, because dropping a session with its
  // lease still inside gives the lease up unrestored.
  std::optional<ClipboardLease> lease = std::exchange(removed->lease, std::nullopt);
  removed.reset();  // releases the target handle
  if (lease) schedule_finished_restore(std::move(*lease));
}

std::optional<uint64_t> DictationOutput::current_session_id() {
  Inner& in = *inner_;
  common::BreakableGuard guard(in.state);
  StateLockMark mark;
  if (guard.broken()) return std::nullopt;
  // The candidate is preferred over the active session when both exist.
  if (in.output.candidate) return in.output.candidate->id;
  if (in.output.active) return in.output.active->id;
  return std::nullopt;
}

common::Result<const OutputSession*> DictationOutput::locked_active_session(bool broken,
                                                                        uint64_t n) {
  // Callers pass guard.broken() while holding the state lock, so the mark is tested under that
  // lock.
  if (broken) return common::err(kind_err("paste", "output state lock poisoned"));
  const std::optional<OutputSession>& active = inner_->output.active;
  if (!active || active->id != n) return common::err(kind_err("paste", "stale dictation session"));
  return &*active;
}

common::Status DictationOutput::require_session(uint64_t n) {
  common::BreakableGuard guard(inner_->state);
  StateLockMark mark;
  auto session = locked_active_session(guard.broken(), n);
  if (!session.ok()) return common::err(std::move(session).error());
  return {};
}

common::Result<std::optional<SessionTarget>> DictationOutput::session_target(uint64_t n) {
  common::BreakableGuard guard(inner_->state);
  StateLockMark mark;
  auto session = locked_active_session(guard.broken(), n);
  if (!session.ok()) return common::err(std::move(session).error());
  const OutputSession& s = **session;
  // An empty inner optional inside a successful result means the active session has no target.
  if (!s.target) return std::optional<SessionTarget>();
  return std::optional<SessionTarget>(SessionTarget(*s.target, s.target_pid));
}

common::Result<bool> DictationOutput::session_is_clipboard_only(uint64_t n) {
  common::BreakableGuard guard(inner_->state);
  StateLockMark mark;
  auto session = locked_active_session(guard.broken(), n);
  if (!session.ok()) return common::err(std::move(session).error());
  return (*session)->clipboard_only;
}

}  // namespace dictation_output
