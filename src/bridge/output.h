#pragma once
// The shared standard output: every response and event line is written and
// flushed whole under its mutex, so lines never interleave.

#include <memory>

#include "common/breakable_mutex.h"
#include "common/fatal_error.h"
#include "json/value.h"

namespace bridge {

class SharedStdout {
 public:
  explicit SharedStdout(int fd = 1) : fd_(fd) {}

  // Writes `line` whole to the descriptor; the caller holds the mutex.
  common::ProcessResult write_all(const std::string& bytes) REQUIRES(mutex);

  common::BreakableMutex mutex;

 private:
  const int fd_;
};

using SharedStdoutHandle = std::shared_ptr<SharedStdout>;

// Writes `value` as one compact line and flushes it. Fails with "Output lock
// poisoned" (other) when an earlier holder of the mutex failed unexpectedly,
// or with the write's own error; a failed write may leave a partial line.
common::ProcessResult send_response(SharedStdout& out, json::Value value);

}  // namespace bridge
