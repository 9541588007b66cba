#pragma once
// The settle-wait account of a synthesiser: each posted event owes the
// system about 20 ms to take it in before the synthesiser may go away.
// Not thread-safe: it belongs to one synthesiser on one thread.

#include <algorithm>
#include <chrono>
#include <optional>

#include "keyboard/time_source.h"

namespace keyboard {

inline constexpr Duration kSettlePerEvent = std::chrono::milliseconds(20);

class SettleWait {
 public:
  // After an event was posted at `at`: the pending wait loses the time since
  // the previous event (not below zero) and gains 20 ms.
  void on_event(Instant at) {
    pending_ = remaining(at) + kSettlePerEvent;
    last_event_ = at;
  }
  // What is still to wait at `at`: the pending wait minus the time since the
  // last event, not below zero.
  Duration remaining(Instant at) const {
    if (!last_event_) return Duration::zero();
    Duration since = at > *last_event_ ? at - *last_event_ : Duration::zero();
    return std::max(Duration::zero(), pending_ - since);
  }

 private:
  Duration pending_ = Duration::zero();
  std::optional<Instant> last_event_;
};

}  // namespace keyboard
