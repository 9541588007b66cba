#pragma once
// Path helpers of the cleanup mode: canonical form and display text.

#include <optional>
#include <string>

#include "common/fatal_error.h"
#include "common/result.h"

namespace cleanup {

// The absolute path of `path` with every symbolic link, "." and ".." resolved
// (realpath). A path holding a NUL byte cannot be passed to the system and
// fails with kind invalid input; other failures are the system's error.
common::Result<std::string, common::FatalError> canonicalize(const std::string& path);

// The error of a path that holds a NUL byte, or nothing.
std::optional<common::FatalError> nul_in_path(const std::string& path);

// `path` as text: bytes that are not valid UTF-8 become U+FFFD, one for each
// maximal invalid sequence.
std::string display_path(const std::string& path);

}  // namespace cleanup
