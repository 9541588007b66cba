/*
 * Returns every simulated desktop control to its start state in one call.
 */
#include "platform/desktop_control.h"

namespace platform::sim {

void reset_desktop_io() {
  reset_pasteboard();
  reset_keyboard_events();
  reset_keyboard_layout();
  reset_text_fields();
}

}  // namespace platform::sim
