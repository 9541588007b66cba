// Staging dictated text on the clipboard, saving the user's content first.

#include "dictation_output/clipboard_access.h"
#include "dictation_output/dictation_output.h"
#include "dictation_output/errors.h"
#include "dictation_output/lock_order.h"

namespace dictation_output {

common::Result<uint64_t> DictationOutput::stage_clipboard(uint64_t session, std::string_view text) {
  Inner& in = *inner_;
  // The handle is opened before the state lock and released after it.
  auto clipboard = open_clipboard();
  if (!clipboard) return common::err(std::move(clipboard).error());

  common::BreakableGuard guard(in.state);
  StateLockMark mark;
  if (guard.broken()) return common::err(kind_err("clipboard", "output state lock poisoned"));
  OutputState& st = in.output;

  auto current = clipboard->get_text();
  if (!st.active || st.active->id != session) {
    return common::err(kind_err("paste", "stale dictation session"));
  }
  OutputSession& active = *st.active;

  // While the clipboard still holds what we staged last, the lease's
  // snapshot is still the user's own content: keep it.
  const bool reuse = active.lease && current && current.value() == active.lease->text;
  std::optional<ClipboardSnapshot> snapshot;
  if (!reuse) snapshot = take_clipboard_snapshot(*clipboard);

  if (auto written = set_clipboard_text(*clipboard, text); !written) return common::err(written.error());
  const uint64_t generation = ++st.clipboard_generation;
  if (reuse) {
    active.lease->text = std::string(text);
    active.lease->generation = generation;
  } else {
    active.lease = ClipboardLease{std::move(*snapshot), std::string(text), {}, generation};
  }
  active.lease->staged_at = platform::now();
  return generation;
}

}  // namespace dictation_output
