#pragma once
// The shortcut listener: the body of the main thread in the bridge mode.

#include <functional>

#include "bridge/output.h"
#include "common/fatal_error.h"
#include "dictation_output/dictation_output.h"
#include "shortcuts/channel.h"

namespace shortcuts {

// Starts the protocol thread with `protocol_body`, runs the shortcut loop until
// the stop message, cleans up, joins the protocol thread and returns its result
// ("Protocol thread panicked" when it ended by an unexpected failure). A
// protocol thread that cannot be started is an unexpected failure here.
common::ProcessResult run_listener(Receiver receiver, dictation_output::DictationOutput& output,
                                   Control& control, bridge::SharedStdoutHandle out,
                                   std::function<common::ProcessResult()> protocol_body);

}  // namespace shortcuts
