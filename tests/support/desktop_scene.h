#pragma once
// A simulated desktop for tests of the dictation output's keyboard and
// clipboard work: the driven clock, and one application with a text field
// that is frontmost. Everything goes back to its start when it ends.

#include <sys/types.h>

#include <string>

#include "platform/desktop_control.h"
#include "platform/sim_control.h"

namespace testsupport {

class DesktopScene {
 public:
  explicit DesktopScene(pid_t pid = 4242, const std::string& contents = "")
      : app(reset_and_launch(pid)), pid(pid) {
    platform::sim::open_text_field(pid, contents);
    platform::sim::set_frontmost(app);
  }
  ~DesktopScene() {
    platform::sim::reset_desktop_io();
    platform::sim::reset_applications();
    platform::sim::use_real_clock();
  }
  DesktopScene(const DesktopScene&) = delete;
  DesktopScene& operator=(const DesktopScene&) = delete;

  std::string field() const { return platform::sim::text_field_contents(pid).value_or("<no field>"); }

  platform::RunningApplication app;
  pid_t pid;

 private:
  static platform::RunningApplication reset_and_launch(pid_t pid) {
    platform::sim::reset_desktop_io();
    platform::sim::reset_applications();
    platform::sim::use_driven_clock();
    platform::sim::reset_sleep_account();
    return platform::sim::launch_application(pid);
  }
};

}  // namespace testsupport
