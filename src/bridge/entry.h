#pragma once
// The command line: mode selection and the owner process id.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/fatal_error.h"

namespace bridge {

// Decimal digits with one optional leading "+", leading zeros allowed, from 1
// to 4,294,967,295; nothing trimmed.
std::optional<uint32_t> parse_owner_pid(std::string_view text);

// Reads the arguments (program path first) and runs the chosen mode.
common::ProcessResult run_main(const std::vector<std::string_view>& args);

// Turns the process result into the exit status, writing the one "Error: "
// line to standard error after a fatal error.
int exit_status_for(const common::ProcessResult& result);

}  // namespace bridge
