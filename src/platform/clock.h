#pragma once
// The monotonic clock and sleeping, as every part of the bridge reads them.
//
// By default both follow the real steady clock. Tests can switch the process
// to a driven clock (sim_control.h): `now()` then reads a counter that only
// moves when the test advances it or when a thread sleeps, and `sleep_for`
// advances the counter by the requested time and returns at once, so that
// boundaries such as exactly 150 ms are reached exactly and tests stay fast.
//
// Waits that only bound how long a thread blocks (the run-loop slice, channel
// time-outs) use real time in both modes; only instants and sleeps that the
// logic measures go through here.
//
// Thread-safe: any thread may call both.

#include <chrono>
#include <cstdint>

namespace platform {

struct MonotonicClock {
  using rep = int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<MonotonicClock, duration>;
  static constexpr bool is_steady = true;
  static time_point now();
};

using Instant = MonotonicClock::time_point;
using Duration = MonotonicClock::duration;

// The current monotonic instant.
inline Instant now() { return MonotonicClock::now(); }

// Blocks the calling thread for `d` (driven clock: advances it by `d`).
void sleep_for(Duration d);

// The distance between two instants: the later minus the earlier, never negative.
inline Duration distance(Instant a, Instant b) { return a < b ? b - a : a - b; }

}  // namespace platform
