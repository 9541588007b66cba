// Delivery of dictated text into the active session's target application:
// live typing, paste with its copy-only fall-backs, and plain copy.

#include "dictation_output/clipboard_access.h"
#include "dictation_output/dictation_output.h"
#include "dictation_output/errors.h"
#include "dictation_output/lock_order.h"
#include "keyboard_dispatch/keyboard_dispatch.h"
#include "keyboard_dispatch/keyboard_work.h"

namespace dictation_output {

namespace {

// The target still has the captured process id, and is the active application.
bool still_focused(const platform::RunningApplication& app, pid_t pid) {
  // Both tests must pass. A handle whose process id no longer equals the pid captured at begin, or
  // an application that is running but not in front, counts as not focused.
  return app.process_identifier() == pid && app.is_active();
}

}  // namespace

// Unlike deliver, this has no copy fall-back. A clipboard-only session, a missing target, a
// refused activation or lost focus is each an error here, and no key is sent.
common::Result<DeliveryOutcome> DictationOutput::type_delta(uint64_t session, std::string_view text,
                                                            uint32_t backspaces) {
  // Checked before blocking on the lock, so a thread holding the state lock, or serving the
  // shortcut loop, throws instead of deadlocking.
  check_may_take_operation_lock();
  common::BreakableGuard op(inner_->operation);
  if (op.broken()) return common::err(kind_err("paste", "output operation lock poisoned"));
  // Any failure of require_session, including a poisoned state lock, is reported with this one
  // preflight message.
  if (!require_session(session)) {
    return common::err(kind_err("preflight", "stale dictation session before live typing"));
  }
  // activate, finish and the other deliveries all need the operation lock held here, and
  // begin_session only fills an empty active slot. So the active session read by these separate
  // state-lock queries stays the same.
  auto clipboard_only = session_is_clipboard_only(session);
  if (!clipboard_only) return common::err(std::move(clipboard_only).error());
  if (*clipboard_only) return common::err(kind_err("preflight", "dictation session is clipboard-only"));
  auto target = session_target(session);
  if (!target) return common::err(std::move(target).error());
  // The outer result fails for a stale session or a poisoned lock. An empty inner optional means
  // the session simply has no target.
  if (!*target) return common::err(kind_err("preflight", "the original target is unavailable"));
  // The copied handle carries its own reference, so it stays usable after session_target has
  // released the state lock.
  const auto& [app, pid] = **target;
  if (!activate_target(app, pid)) {
    return common::err(kind_err("preflight", "the original target could not be activated"));
  }
  // Focus is tested again right before the keys, after the settle wait inside activate_target.
  if (!still_focused(app, pid)) {
    return common::err(kind_err("preflight", "the original target lost focus before live typing"));
  }
  // Errors from key synthesis are passed through unchanged. Backspaces may already have been sent
  // by then.
  if (auto typed = keyboard_dispatch::synthesize_text(text, backspaces); !typed) {
    return common::err(std::move(typed).error());
  }
  return DeliveryOutcome::Inserted;
}

// There are two fall-backs. Before staging, copy_only writes the text without saving the user's
// clipboard. After staging, latch_fallback keeps the text that is already on the clipboard. Errors
// from the session queries or from staging are returned as errors, not turned into a copy.
common::Result<DeliveryOutcome> DictationOutput::deliver(uint64_t session, std::string_view text) {
  check_may_take_operation_lock();
  common::BreakableGuard op(inner_->operation);
  if (op.broken()) return common::err(kind_err("paste", "output operation lock poisoned"));
  if (auto required = require_session(session); !required) return common::err(std::move(required).error());
  // This returns before any session check or clipboard work, so even a clipboard-only session
  // reports Inserted for empty text.
  if (text.empty()) return DeliveryOutcome::Inserted;

  const auto copy_only_fallback = [&]() -> common::Result<DeliveryOutcome> {
    if (auto copied = copy_only(session, text); !copied) return common::err(std::move(copied).error());
    return DeliveryOutcome::Copied;
  };
  auto clipboard_only = session_is_clipboard_only(session);
  if (!clipboard_only) return common::err(std::move(clipboard_only).error());
  if (*clipboard_only) return copy_only_fallback();
  auto target = session_target(session);
  if (!target) return common::err(std::move(target).error());
  if (!*target) return copy_only_fallback();
  const auto& [app, pid] = **target;
  if (!activate_target(app, pid)) return copy_only_fallback();

  // A failure here (opening the clipboard, a stale session, the write) is returned as an error
  // rather than falling back to copy.
  auto staged = stage_clipboard(session, text);
  if (!staged) return common::err(std::move(staged).error());
  const uint64_t generation = *staged;
  // No write happens here. It only records that the staged text stays. If anything wrote the
  // clipboard or changed the session since staging, it fails with "paste:stale staged clipboard".
  const auto latch_fallback = [&]() -> common::Result<DeliveryOutcome> {
    if (auto latched = latch_staged_copy_only(session, generation, text); !latched) {
      return common::err(std::move(latched).error());
    }
    return DeliveryOutcome::Copied;
  };
  if (!still_focused(app, pid)) return latch_fallback();
  // A failed paste is not reported: the text stays on the clipboard instead.
  if (!keyboard_dispatch::on_keyboard_thread(keyboard_dispatch::synthesize_paste_on_keyboard_thread)) {
    return latch_fallback();
  }
  // The staged generation and text let the delayed restore tell whether anything wrote the
  // clipboard after this staging.
  schedule_restore(session, generation, std::string(text));
  // Keep the operation lock until the target has had time to read the
  // clipboard: the restore waits for this lock.
  platform::sleep_for(RESTORE_DELAY);
  return DeliveryOutcome::Inserted;
}

// This skips the target and focus checks. Unlike deliver, it also writes an empty text.
common::Result<DeliveryOutcome> DictationOutput::copy_for_session(uint64_t session, std::string_view text) {
  check_may_take_operation_lock();
  common::BreakableGuard op(inner_->operation);
  if (op.broken()) return common::err(kind_err("clipboard", "output operation lock poisoned"));
  if (auto required = require_session(session); !required) return common::err(std::move(required).error());
  if (auto copied = copy_only(session, text); !copied) return common::err(std::move(copied).error());
  return DeliveryOutcome::Copied;
}

// Staleness is checked before the clipboard is opened, so a stale session never touches the
// clipboard.
common::Status DictationOutput::copy_only(uint64_t session, std::string_view text) {
  Inner& in = *inner_;
  common::BreakableGuard guard(in.state);
  StateLockMark mark;
  if (guard.broken()) return common::err(kind_err("clipboard", "output state lock poisoned"));
  OutputState& st = in.output;
  if (!st.active || st.active->id != session) {
    return common::err(kind_err("paste", "stale dictation session"));
  }
  auto clipboard = open_clipboard();
  if (!clipboard) return common::err(std::move(clipboard).error());
  // A failed write returns before the generation changes, leaving the lease and the clipboard-only
  // flag as they were.
  if (auto written = set_clipboard_text(*clipboard, text); !written) return written;
  // Moving the generation makes a pending restore of an earlier staging find a mismatch, so that
  // restore leaves this text in place.
  ++st.clipboard_generation;
  st.active->lease.reset();  // the user's saved clipboard is given up
  // Once set, every later deliver for this session takes the copy path.
  st.active->clipboard_only = true;
  return {};
}

common::Status DictationOutput::latch_staged_copy_only(uint64_t session, uint64_t generation,
                                                       std::string_view text) {
  Inner& in = *inner_;
  common::BreakableGuard guard(in.state);
  StateLockMark mark;
  if (guard.broken()) return common::err(kind_err("clipboard", "output state lock poisoned"));
  OutputState& st = in.output;
  if (!staged_lease_is_current(st, session, generation, text)) {
    return common::err(kind_err("paste", "stale staged clipboard"));
  }
  // This equals an increment, because the check above proved the generation is still g. For
  // example, staging made 7 and the latch sets 8, so a restore scheduled for 7 no longer matches.
  st.clipboard_generation = generation + 1;
  st.active->lease.reset();
  st.active->clipboard_only = true;
  return {};
}

}  // namespace dictation_output
