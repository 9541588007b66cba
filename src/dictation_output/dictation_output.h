#pragma once
// The dictation output: dictation sessions, their target application and
// (with the delivery and clipboard work) getting text into it.
//
// `DictationOutput` is a shared, reference-counted handle: copying it takes a
// new reference on the one `Inner`, which lives until its last reference is
// gone. Request threads, the main thread (shortcut presses), restore threads
// and the exit path all use it.
//
// Locks: the operation lock serialises whole output operations (activate,
// reject, finish, and later delivery and restores); the state lock guards the
// `OutputState`. When both are taken, the operation lock comes first. Either
// can carry a broken mark (a holder ended by an unexpected failure); each
// operation below says what it does then. `begin_session`, `prime_tray_target`,
// `current_session_id` and the three session queries take the state lock only,
// so the main thread can begin sessions while a request thread holds the
// operation lock and waits for the main thread.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/breakable_mutex.h"
#include "common/result.h"
#include "common/thread_annotations.h"
#include "dictation_output/clipboard_lease.h"
#include "dictation_output/delivery_outcome.h"
#include "dictation_output/origin.h"
#include "dictation_output/state.h"
#include "platform/running_apps.h"

namespace dictation_output {

struct Inner {
  explicit Inner(std::optional<pid_t> owner) : owner_pid(owner) {}

  // The owner's process id; absent: the bridge's own takes its place.
  const std::optional<pid_t> owner_pid;
  // Session numbers: fetch-and-add 1, plus 1 (the first session is 1).
  std::atomic<uint64_t> next_session_id{0};
  // Guards no data: serialises whole output operations.
  common::BreakableMutex operation ACQUIRED_BEFORE(state);
  common::BreakableMutex state;
  OutputState output GUARDED_BY(state);
};

// The target of a session: a handle with a reference of its own, and the pid
// read when the target was captured.
using SessionTarget = std::pair<platform::RunningApplication, pid_t>;

class DictationOutput {
 public:
  // The owner's process id, kept as a signed process id (values above
  // 2,147,483,647 become negative).
  explicit DictationOutput(uint32_t owner_pid)
      : inner_(std::make_shared<Inner>(static_cast<pid_t>(owner_pid))) {}

  // Begins a session (or returns a recent one's number). Origin Shortcut
  // captures the frontmost application; Tray uses the tray target when it is
  // at most 10 s old. State lock only; a broken mark is ignored. Never fails.
  uint64_t begin_session(Origin origin);
  // Records the frontmost application, unless it is the owner, as the tray
  // target (or clears it). State lock only; broken: nothing changes.
  void prime_tray_target();
  // Makes the candidate with number n the active session (the one it replaces
  // hands its lease to the finished-session restore); n already active: no
  // change. Errors: "paste:output operation lock poisoned", "paste:output state
  // lock poisoned", "paste:stale dictation session candidate".
  common::Status activate_session(uint64_t n);
  // Discards the candidate with number n; anything else changes nothing.
  void reject_session_candidate(uint64_t n);
  // Ends the candidate or active session with number n; its lease goes to the
  // finished-session restore. Reports nothing.
  void finish_session(uint64_t n);
  // The candidate's number, else the active session's, else none (also when
  // the state lock is broken).
  std::optional<uint64_t> current_session_id();

  // Queries of the active session n, for delivery (which holds the operation
  // lock). Errors: "paste:output state lock poisoned", "paste:stale dictation
  // session" (no active session, or another number; a candidate does not count).
  common::Status require_session(uint64_t n);
  common::Result<std::optional<SessionTarget>> session_target(uint64_t n);
  common::Result<bool> session_is_clipboard_only(uint64_t n);

  // --- Delivery into the active session's target application ---
  // Each takes the operation lock for the whole call (the main thread never
  // calls them). Every failure is a "kind:message" error text.

  // Live typing: n Backspaces, then the text, as key events on the main
  // thread. Never touches the clipboard. Inserted, or an error text
  // ("preflight:..." before any key is sent, "paste:..." from the keys).
  common::Result<DeliveryOutcome> type_delta(uint64_t session, std::string_view text,
                                             uint32_t backspaces);
  // Final delivery: stages the text on the clipboard (saving the user's),
  // presses Command-V on the main thread, schedules the restore and waits
  // RESTORE_DELAY before it returns Inserted. Falls back to leaving the text
  // on the clipboard (Copied) when the session is clipboard-only, has no
  // target, cannot be activated, loses the focus, or the paste fails.
  // An empty text: Inserted at once, nothing done.
  common::Result<DeliveryOutcome> deliver(uint64_t session, std::string_view text);
  // Leaves the text on the clipboard (Copied); the session becomes
  // clipboard-only and its pending lease is given up.
  common::Result<DeliveryOutcome> copy_for_session(uint64_t session, std::string_view text);
  // The copy itself, with the state lock held throughout; the caller holds
  // the operation lock. Raises the clipboard generation, drops the lease
  // unrestored and makes the session clipboard-only.
  common::Status copy_only(uint64_t session, std::string_view text);
  // Keeps text staged at generation g on the clipboard when no paste
  // followed: the generation becomes g + 1, the lease is dropped unrestored,
  // the session becomes clipboard-only. Fails with "paste:stale staged
  // clipboard" when anything moved since the staging. State lock; the
  // caller holds the operation lock.
  common::Status latch_staged_copy_only(uint64_t session, uint64_t generation, std::string_view text);

  // --- The user's clipboard around a paste ---

  // Saves the user's clipboard into the active session's lease (unless the
  // lease's own text is still there), writes `text`, and returns the new
  // clipboard generation. Holds the state lock across every clipboard read
  // and the write; the caller holds the operation lock.
  common::Result<uint64_t> stage_clipboard(uint64_t session, std::string_view text);
  // Starts a detached thread that, RESTORE_DELAY later, calls
  // restore_if_current. Takes no lock; returns at once.
  void schedule_restore(uint64_t session, uint64_t generation, std::string text);
  // Puts the saved clipboard back when nothing wrote the clipboard since the
  // staging of generation g (neither the output nor the user). Operation
  // lock (broken mark ignored), then state lock (broken: does nothing).
  void restore_if_current(uint64_t session, uint64_t generation, const std::string& text);
  // Hands the lease of a session that ended to a detached thread that gives
  // the user's clipboard back RESTORE_DELAY after the lease's latest staging.
  // Takes no lock; called with the operation lock held and the state lock
  // released.
  void schedule_finished_restore(ClipboardLease lease);
  // The restore of such a lease: operation lock, then state lock; restores
  // when the clipboard generation and plain text are still the lease's.
  void restore_finished_lease(ClipboardLease lease);

 private:
  friend struct DictationOutputTestPeer;
  pid_t owner_or_self() const;
  // The active session when it has number n, for the queries above.
  common::Result<const OutputSession*> locked_active_session(bool broken, uint64_t n)
      REQUIRES(inner_->state);

  std::shared_ptr<Inner> inner_;
};

using DictationOutputHandle = std::shared_ptr<DictationOutput>;

// Brings the application to the front: false when its pid is no longer `pid`
// or activation is refused; otherwise waits ACTIVATION_SETTLE_DELAY and tells
// whether it is active with the same pid. Takes no lock.
bool activate_target(const platform::RunningApplication& app, pid_t pid);

}  // namespace dictation_output
