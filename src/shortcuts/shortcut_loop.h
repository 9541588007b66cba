#pragma once
// The shortcut loop's state and the steps of one pass, on the main thread.
//
// One pass: a 1 ms slice of the main run loop (queued keyboard work runs
// here), up to 64 Carbon events forwarded, the hot-key events drained and
// turned into press/release reports, then a wait on the shortcut channel
// (8 ms with a shortcut registered, 250 ms without) whose Replace is answered.
//
// Main thread only; the state is touched by nothing else, so it has no lock.
// The loop never takes the dictation output's operation lock: a press begins
// a session through the state lock only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridge/output.h"
#include "common/result.h"
#include "dictation_output/dictation_output.h"
#include "hotkey/accelerator.h"
#include "hotkey/registry.h"
#include "shortcuts/channel.h"

namespace shortcuts {

inline constexpr double RUN_LOOP_SLICE = 0.001;  // seconds
inline constexpr int MAX_PUMPED_EVENTS = 64;
inline constexpr std::chrono::milliseconds SHORTCUT_WAIT_ARMED{8};
inline constexpr std::chrono::milliseconds SHORTCUT_WAIT_IDLE{250};
inline constexpr size_t MAX_ACCELERATOR_BYTES = 100;

class ShortcutLoop {
 public:
  ShortcutLoop(dictation_output::DictationOutput& output, bridge::SharedStdout& out);
  ShortcutLoop(const ShortcutLoop&) = delete;
  ShortcutLoop& operator=(const ShortcutLoop&) = delete;

  // One whole pass; false when Stop arrived or the channel closed.
  bool pass(Receiver& receiver);

  // The steps of a pass, in order.
  void run_slice();
  void pump_carbon_events();
  void drain_hot_key_events();
  std::chrono::milliseconds channel_wait() const;
  // The answer to a Replace: set (accelerator given) or clear (absent).
  common::Status answer(const std::optional<std::string>& accelerator);

  // The end of the loop: a release event for an open press, unregistration
  // (errors ignored), and the registry dropped.
  void finish();

  bool registered() const { return current_.has_value(); }
  bool held() const { return held_; }

 private:
  common::Status set(const std::string& accelerator);
  common::Status clear();
  // The press/release handler: a press begins a session, both write an event line.
  void report_shortcut(bool pressed);

  dictation_output::DictationOutput& output_;
  bridge::SharedStdout& out_;
  std::unique_ptr<hotkey::Registry> registry_;
  std::optional<hotkey::HotKey> current_;
  bool held_ = false;
  std::optional<uint64_t> press_session_;
};

}  // namespace shortcuts
