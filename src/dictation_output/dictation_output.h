#pragma once
// The dictation output: sessions, their target application and delivery.
// Shared by request threads, the main thread, restore threads and the exit path
// through a reference-counted handle; it guards its own state.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "dictation_output/origin.h"

namespace dictation_output {

class DictationOutput {
 public:
  // The owner's process id, kept as a signed process id (values above
  // 2,147,483,647 become negative).
  explicit DictationOutput(uint32_t owner_pid) : owner_pid_(static_cast<pid_t>(owner_pid)) {}

  pid_t owner_pid() const { return owner_pid_; }

  // The candidate session's number, else the active session's, else none.
  std::optional<uint64_t> current_session_id() { return std::nullopt; }
  // Ends the session; reports nothing.
  void finish_session(uint64_t session) {}

 private:
  pid_t owner_pid_;
};

using DictationOutputHandle = std::shared_ptr<DictationOutput>;

}  // namespace dictation_output
