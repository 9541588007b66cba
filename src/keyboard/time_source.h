#pragma once
// The clock and the sleep that the keyboard library measures its settle
// waits with: the system's monotonic clock. Thread-safe.

#include "platform/clock.h"

namespace keyboard {

using platform::Duration;
using platform::Instant;
using platform::now;
using platform::sleep_for;

}  // namespace keyboard
