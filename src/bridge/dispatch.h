#pragma once
// Executes one command on a request thread: applies the delivery limits, calls
// the operation that the method names and turns its result into the JSON value
// of the response, or passes its error text on unchanged.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/request.h"
#include "common/result.h"
#include "dictation_output/dictation_output.h"
#include "json/value.h"
#include "shortcuts/channel.h"

namespace bridge {

inline constexpr size_t MAX_DELIVERY_TEXT_BYTES = 262144;
inline constexpr uint32_t MAX_BACKSPACES = 4096;
inline constexpr uint64_t PROTOCOL_VERSION = 1;

using DispatchResult = common::Result<json::Value, std::string>;

// `shortcuts` may be null: "set_shortcut" then fails with "Shortcut service unavailable".
DispatchResult dispatch_with_shortcuts(dictation_output::DictationOutput& output, Command command,
                                       shortcuts::Control* shortcuts);

}  // namespace bridge
