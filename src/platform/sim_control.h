#pragma once
// Test controls of the simulated desktop: the clock, the main run loop, Carbon
// hot keys and the media-key tap, and running applications.
//
// The bridge binary runs on the same simulation, starting with no
// application, the real clock, no hot key and nothing refused. Every control
// is thread-safe. Nothing here is used by the bridge's own code.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/carbon.h"
#include "platform/clock.h"
#include "platform/running_apps.h"

namespace platform::sim {

// --- clock ------------------------------------------------------------------

// Switches `now()` and `sleep_for` to the driven clock (see clock.h).
void use_driven_clock();
// Back to the real steady clock.
void use_real_clock();
// Moves the driven clock forward.
void advance_clock(Duration d);
// Everything slept through `sleep_for` since the last reset, in both modes.
Duration total_slept();
void reset_sleep_account();

// --- main run loop ----------------------------------------------------------

// Main-queue blocks and run-loop sources waiting for the main thread.
size_t pending_main_queue_items();

// --- Carbon hot keys, event pump and media keys ------------------------------

// A key code with `RegisterEventHotKey` modifier masks (kCmdKey...).
struct KeyCombo {
  uint32_t key_code;
  uint32_t modifiers;
};

// The user presses / releases a key combination. When this process has it
// registered, a hot-key event is queued for the event pump; true then.
bool press_hot_key(uint32_t key_code, uint32_t modifiers);
bool release_hot_key(uint32_t key_code, uint32_t modifiers);
// Queues `count` events that no handler of the bridge handles.
void post_unrelated_events(int count);
// Events waiting in the Carbon queue.
size_t pending_carbon_events();
// The combinations this process has registered now.
std::vector<KeyCombo> registered_hot_keys();
size_t installed_event_handlers();
// Another application holds `combo`: registering it fails as a repeat.
void occupy_hot_key(KeyCombo combo);
// The system refuses (or accepts again) to unregister `combo`.
void refuse_unregistration(KeyCombo combo, bool refuse);
// Installing an event handler fails with `status` (kNoErr: succeeds again).
void fail_install_event_handler(OSStatus status);
// Creating an event tap fails (or succeeds again).
void fail_event_tap(bool fail);
size_t live_event_taps();
// The user presses / releases a media key (kNxKeyType...) with the modifiers
// `flags` (kCGEventFlagMask...) held; every live tap sees it on the main run loop.
void press_media_key(int key_type, uint64_t flags);
void release_media_key(int key_type, uint64_t flags);
// Empties the event queue and lifts every refusal and failure switch.
void reset_carbon();

// --- running applications ---------------------------------------------------

enum class Activation {
  kTakesEffect,            // accepted; the application becomes active and frontmost
  kAcceptedWithoutEffect,  // accepted, but nothing changes
  kRefused,                // refused
};

// Starts an application with process id `pid`; returns a handle on it.
RunningApplication launch_application(pid_t pid, const std::string& name = "app");
// Makes `app` the frontmost (and active) application, or none.
void set_frontmost(const std::optional<RunningApplication>& app);
// From now on the application reports `pid` (for example after it quit).
void set_process_identifier(const RunningApplication& app, pid_t pid);
// How the application answers `activateWithOptions:` (default kTakesEffect).
void set_activation(const RunningApplication& app, Activation activation);
// How often `activateWithOptions:` was called on it.
int activation_requests(const RunningApplication& app);
// Handles on the application that are alive now, the caller's own included
// (the system's own reference and its frontmost record are not counted).
long outstanding_handles(const RunningApplication& app);
// No application, none frontmost.
void reset_applications();

}  // namespace platform::sim
