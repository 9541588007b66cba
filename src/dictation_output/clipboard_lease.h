#pragma once
// What a session owes the user's clipboard: the clipboard as it was before
// the output first staged text for the session, and what the output put
// there since. Only the active session holds one; it lives behind the state
// lock.

#include <chrono>
#include <cstdint>
#include <string>

#include "dictation_output/clipboard_snapshot.h"
#include "platform/clock.h"

namespace dictation_output {

// How long after a paste the user's clipboard is given back; also deliver's
// final wait after the paste.
inline constexpr std::chrono::nanoseconds RESTORE_DELAY = std::chrono::milliseconds(300);

struct ClipboardLease {
  // The user's clipboard before the first staging of this lease.
  ClipboardSnapshot snapshot;
  // Exactly the text the output last put on the clipboard for this session.
  std::string text;
  // When the latest staging for this lease completed.
  platform::Instant staged_at{};
  // The clipboard generation right after the output's latest write for it.
  uint64_t generation = 0;
};

}  // namespace dictation_output
