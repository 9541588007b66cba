#pragma once
// The --cleanup mode: reads a plan of target paths, checks each target, waits
// for the owner process to exit and deletes the targets. Runs on the main
// thread; nothing else of the bridge is created in this mode.

#include <cstdint>
#include <string>

#include "common/fatal_error.h"

namespace cleanup {

// The whole cleanup mode. `owner_pid` is the command line's value (never 0),
// kept as a signed process id; `plan_path` may be any text, also empty.
common::ProcessResult run(uint32_t owner_pid, const std::string& plan_path);

}  // namespace cleanup
