#include "bridge/output.h"

#include "common/write_all.h"

namespace bridge {

common::ProcessResult SharedStdout::write_all(const std::string& bytes) {
  const int rc = common::write_all(fd_, bytes);
  if (rc == common::kWroteNothing) {
    return common::Err{common::FatalError::simple(common::ErrorKind::WriteZero, "failed to write whole buffer")};
  }
  if (rc != 0) return common::Err{common::FatalError::system(rc)};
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
