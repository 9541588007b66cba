#pragma once
// What a session owes the user's clipboard: the saved clipboard and the text
// the output put there. Only the active session holds one.
//
// The clipboard work (staging, snapshot and restore) fills in the snapshot,
// the staged text and the generation; sessions only carry the lease and hand
// it to `DictationOutput::schedule_finished_restore` when they end.

#include "platform/clock.h"

namespace dictation_output {

struct ClipboardLease {
  // When the latest staging for this lease completed.
  platform::Instant staged_at{};
};

}  // namespace dictation_output
