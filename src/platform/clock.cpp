/*
 * Serves `now()` and `sleep_for` either from the real steady clock or from a counter that tests
 * drive, chosen on each call by an atomic flag. Every positive sleep is also added to a running
 * total in both modes, so tests can read how long the code slept.
 */
#include "platform/clock.h"

#include <atomic>
#include <thread>

#include "platform/sim_control.h"

namespace platform {
namespace {

std::atomic<bool> g_driven{false};
std::atomic<int64_t> g_driven_ns{0};
// The sum of all positive sleeps in either mode, until `reset_sleep_account` zeroes it.
std::atomic<int64_t> g_slept_ns{0};

int64_t real_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

MonotonicClock::time_point MonotonicClock::now() {
  if (g_driven.load(std::memory_order_acquire)) {
    return time_point(duration(g_driven_ns.load(std::memory_order_acquire)));
  }
  return time_point(duration(real_now_ns()));
}

void sleep_for(Duration d) {
  if (d <= Duration::zero()) return;
  g_slept_ns.fetch_add(d.count(), std::memory_order_acq_rel);
  if (g_driven.load(std::memory_order_acquire)) {
    g_driven_ns.fetch_add(d.count(), std::memory_order_acq_rel);
    return;
  }
  std::this_thread::sleep_for(d);
}

namespace sim {

void use_driven_clock() {
  // Start well away from zero so that instants before "now" are representable.
  g_driven_ns.store(int64_t{1'000'000'000'000}, std::memory_order_release);
  // The start value is stored before the flag, both with release, so a thread that sees the flag
  // set also sees the counter at 1e12 ns (1000 s) or later.
  g_driven.store(true, std::memory_order_release);
}

void use_real_clock() { g_driven.store(false, std::memory_order_release); }

void advance_clock(Duration d) { g_driven_ns.fetch_add(d.count(), std::memory_order_acq_rel); }

Duration total_slept() { return Duration(g_slept_ns.load(std::memory_order_acquire)); }

void reset_sleep_account() { g_slept_ns.store(0, std::memory_order_release); }

}  // namespace sim
}  // namespace platform
