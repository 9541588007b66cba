#pragma once
// The protocol loop: reads standard input one line at a time, answers lines
// that are no request, keeps at most MAX_IN_FLIGHT requests executing and runs
// each accepted request on a request thread of its own.

#include <cstddef>
#include <functional>

#include "bridge/dispatch.h"
#include "bridge/output.h"
#include "common/fatal_error.h"
#include "dictation_output/dictation_output.h"
#include "shortcuts/channel.h"

namespace bridge {

inline constexpr size_t MAX_REQUEST_LINE_BYTES = 1048576;
inline constexpr unsigned MAX_IN_FLIGHT = 64;

struct ServeOptions {
  int input_fd = 0;
  // Replaces dispatch_with_shortcuts (tests inject slow or failing requests).
  std::function<DispatchResult(Command)> dispatch;
};

// Returns success at the end of input, or the fatal error that ended the loop,
// once every request thread it started has ended. A request thread that ended
// by an unexpected failure makes this an unexpected failure too (thrown).
common::ProcessResult serve(dictation_output::DictationOutput& output, shortcuts::Control& control,
                            SharedStdoutHandle out, const ServeOptions& options = {});

}  // namespace bridge
