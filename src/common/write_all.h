#pragma once
// Writing a whole buffer to a descriptor, for callers that write without a
// stream: standard output lines and diagnostics on standard error. Any thread;
// callers that share a descriptor serialise their writes themselves.

#include <string_view>

namespace common {

// What `write_all` returns when a write took no bytes at all.
constexpr int kWroteNothing = -1;

// Writes `bytes` whole to `fd`, again after a write that a signal interrupted;
// on a non-blocking descriptor a full pipe is waited for (common/ready_io.h).
// Returns 0 when all of it is written, else the errno of the failed write or
// kWroteNothing; what came before the failure stays written.
int write_all(int fd, std::string_view bytes) noexcept;

}  // namespace common
