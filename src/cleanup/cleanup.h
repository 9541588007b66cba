#pragma once
// The --cleanup mode: reads a plan of target paths, checks each target, waits
// for the owner process to exit and deletes the targets. Runs on the main
// thread; nothing else of the bridge is created in this mode.
//
// Order of a run: the plan's size and content are read and parsed (the plan
// file stays on disk if that fails), the plan file is deleted, the number of
// targets is checked, every target must pass the safety policy
// (target_policy.h), the owner must have gone, and only then are the targets
// deleted, in plan order.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/fatal_error.h"

namespace cleanup {

// Largest accepted plan file, in bytes.
inline constexpr uint64_t MAX_PLAN_BYTES = 65536;
// Most entries in the plan's `paths`; at least one is required.
inline constexpr size_t MAX_CLEANUP_TARGETS = 16;
// How long, and how often, the owner process is probed before deleting.
inline constexpr std::chrono::milliseconds OWNER_WAIT_LIMIT{120000};
inline constexpr std::chrono::milliseconds OWNER_POLL_INTERVAL{250};

// The whole cleanup mode. `owner_pid` is the command line's value (never 0);
// `plan_path` is used as passed (relative to the current folder if relative),
// and may be any text, also empty.
common::ProcessResult run(uint32_t owner_pid, const std::string& plan_path);

// The wait for the owner, given the owner's id as a signed process id; true
// when the owner is gone. `run` above uses `wait_for_owner`; tests replace it.
using OwnerWait = std::function<bool(int32_t pid)>;
common::ProcessResult run(uint32_t owner_pid, const std::string& plan_path,
                          const OwnerWait& wait);

struct WaitLimits {
  std::chrono::milliseconds limit = OWNER_WAIT_LIMIT;
  std::chrono::milliseconds interval = OWNER_POLL_INTERVAL;
};

// Probes `pid` with signal 0 at once and then every `limits.interval` until it
// is gone (true) or `limits.limit` has passed on the monotonic clock (false).
// A process that exists but may not be signalled (EPERM) counts as running; one
// that has ended and waits only to be reaped by its parent (a zombie, as
// /proc/<pid>/stat shows it) counts as gone.
// A negative id (an owner id of 2^31 or more, passed bit for bit) is not
// waited for: true at once, without a probe.
bool wait_for_owner(int32_t pid, WaitLimits limits = {});

// The value of `HOME` as raw bytes; nullopt when unset or empty.
std::optional<std::string> home_dir();

}  // namespace cleanup
