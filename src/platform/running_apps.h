#pragma once
// Running applications (AppKit NSWorkspace / NSRunningApplication), simulated.
//
// `RunningApplication` is a retained handle: copying it retains the
// application object once more, destroying a copy releases it. The process id
// is read anew on each call (an application that quit reports another one).
//
// The simulated desktop starts with no application; tests launch applications
// and choose the frontmost one through sim_control.h.
//
// Thread-safe: any thread may call every operation.

#include <sys/types.h>

#include <memory>
#include <optional>

namespace platform {

namespace detail {
struct AppRecord;
}

class RunningApplication {
 public:
  // `processIdentifier`: the application's process id now.
  pid_t process_identifier() const;
  // `isActive`: whether the application is the active (frontmost) one now.
  bool is_active() const;
  // `activateWithOptions:`: asks the system to make the application active.
  // True when the request was accepted (which does not mean it took effect).
  bool activate_with_options(unsigned options) const;

  // Same application object (not merely the same process id).
  friend bool operator==(const RunningApplication& a, const RunningApplication& b) {
    return a.rec_ == b.rec_;
  }

  explicit RunningApplication(std::shared_ptr<detail::AppRecord> rec) : rec_(std::move(rec)) {}
  const std::shared_ptr<detail::AppRecord>& record() const { return rec_; }

 private:
  std::shared_ptr<detail::AppRecord> rec_;
};

// `[[NSWorkspace sharedWorkspace] frontmostApplication]`: a new handle on the
// frontmost application, or nothing when there is none.
std::optional<RunningApplication> frontmost_application();

}  // namespace platform
