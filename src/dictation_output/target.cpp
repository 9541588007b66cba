// Bringing a session's target application to the front.

#include "dictation_output/dictation_output.h"

namespace dictation_output {

bool activate_target(const platform::RunningApplication& app, pid_t pid) {
  if (app.process_identifier() != pid) return false;
  if (!app.activate_with_options(0)) return false;
  platform::sleep_for(ACTIVATION_SETTLE_DELAY);
  return app.is_active() && app.process_identifier() == pid;
}

}  // namespace dictation_output
