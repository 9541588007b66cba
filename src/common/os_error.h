#pragma once
// Rendering of operating-system errors in error texts:
// the system's description, " (os error N)".

#include <string>

namespace common {

// strerror description of `code` (e.g. "No such file or directory").
std::string os_error_description(int code);

// "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace common
