#pragma once
// The canonical form of a path: absolute, with every symbolic link, "." and
// ".." resolved (realpath(3)). Any thread.

#include <string>

#include "common/result.h"

namespace common {

// The canonical path, or the errno of the failure. The path is passed as a C
// string: a caller that may hold a NUL byte checks for it first.
Result<std::string, int> real_path(const std::string& path);

}  // namespace common
