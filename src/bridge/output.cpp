#include "bridge/output.h"

#include <unistd.h>

#include <cerrno>

namespace bridge {

common::ProcessResult SharedStdout::write_all(const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::Err{common::FatalError::system(errno)};
    }
    if (n == 0) {
      return common::Err{common::FatalError::simple(common::ErrorKind::WriteZero, "failed to write whole buffer")};
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return common::Ok{};
}

common::ProcessResult send_response(SharedStdout& out, json::Value value) {
  // The line is built before the lock is taken; the descriptor is unbuffered,
  // so one write of the whole line is also its flush.
  std::string line;
  json::write(line, value);
  line.push_back('\n');
  common::BreakableGuard guard(out.mutex);
  if (guard.broken()) {
    return common::Err{common::FatalError::message(common::ErrorKind::Other, "Output lock poisoned")};
  }
  return out.write_all(line);
}

}  // namespace bridge
