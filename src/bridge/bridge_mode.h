#pragma once
// The bridge mode: shared objects, the protocol thread and the shortcut loop on
// the main thread, then the finish of the most recent open session.

#include <cstdint>

#include "bridge/serve.h"
#include "common/fatal_error.h"

namespace bridge {

struct BridgeIo {
  int output_fd = 1;
  ServeOptions serve;  // input descriptor and, for tests, a dispatch override
};

// Runs the whole bridge mode on the calling (main) thread.
common::ProcessResult run_bridge_mode(uint32_t owner_pid, const BridgeIo& io = {});

// The body of the protocol thread: the protocol loop, then the stop message,
// which is sent however the loop ended (also by an unexpected failure).
common::ProcessResult protocol_thread_body(dictation_output::DictationOutput& output, shortcuts::Control& control,
                                           SharedStdoutHandle out, const ServeOptions& options);

}  // namespace bridge
