#pragma once
// The state of the dictation output behind its state lock: the active session,
// the candidate, the tray target and the clipboard generation.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dictation_output/clipboard_lease.h"
#include "platform/clock.h"
#include "platform/running_apps.h"

namespace dictation_output {

// A begin this close to an existing session's start returns that session's
// number; exactly 150 ms counts.
inline constexpr std::chrono::nanoseconds BEGIN_DEDUPE_WINDOW = std::chrono::milliseconds(150);
// A tray target at most this old at begin is used; exactly 10 s counts.
inline constexpr std::chrono::nanoseconds TRAY_TARGET_MAX_AGE = std::chrono::seconds(10);
// Wait in activate_target between the activation request and the final test.
inline constexpr std::chrono::nanoseconds ACTIVATION_SETTLE_DELAY = std::chrono::milliseconds(60);

// One dictation session. Dropping it releases its target handle; a lease
// still inside is given up without restoring.
struct OutputSession {
  uint64_t id = 0;
  platform::Instant started_at{};
  std::optional<platform::RunningApplication> target;
  pid_t target_pid = 0;  // read from the handle at capture; meaningful only with a target
  bool clipboard_only = false;  // goes from false to true only
  std::optional<ClipboardLease> lease;
};

// The application recorded by prime_tray for the next session begun from the tray.
struct TrayTarget {
  platform::RunningApplication app;
  pid_t pid;
  platform::Instant captured_at;
};

struct OutputState {
  std::optional<OutputSession> active;
  std::optional<OutputSession> candidate;
  std::optional<TrayTarget> tray_target;
  uint64_t clipboard_generation = 0;
};

// True while `session` is the active one, its lease is the staging of `text`
// that made `generation`, and nothing has written to the clipboard since.
inline bool staged_lease_is_current(const OutputState& st, uint64_t session, uint64_t generation,
                                    std::string_view text) {
  return st.clipboard_generation == generation && st.active && st.active->id == session && st.active->lease &&
         st.active->lease->generation == generation && st.active->lease->text == text;
}

}  // namespace dictation_output
