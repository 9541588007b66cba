// The shortcut loop on the simulated desktop:
// - PressToEventLine: time from a hot-key press (at a random moment of a pass)
//   to its event line on the output; the goal is within one pass (about 9 ms
//   with a shortcut registered).
// - IdleCost: CPU time the loop's process spends per second of wall time while
//   nothing happens, with and without a shortcut registered; the goal is well
//   under 1% of a core.
// The loop runs on the benchmark's thread, as on the main thread; the
// measuring side runs on the protocol thread.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "bridge/output.h"
#include "dictation_output/dictation_output.h"
#include "hotkey/events.h"
#include "platform/carbon.h"
#include "platform/clock.h"
#include "platform/sim_control.h"
#include "shortcuts/listener.h"

namespace {

namespace sim = platform::sim;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kCmdShift = platform::kCmdKey | platform::kShiftKey;
constexpr uint32_t kK = 0x28;

// Runs the listener on this thread with `protocol` as the protocol thread's body.
void with_listener(int out_fd, const std::function<void(shortcuts::Control&)>& protocol) {
  dictation_output::DictationOutput output(4242);
  auto [control, receiver] = shortcuts::make_channel();
  auto out = std::make_shared<bridge::SharedStdout>(out_fd);
  shortcuts::Control& c = *control;
  (void)shortcuts::run_listener(std::move(receiver), output, c, out, [&]() -> common::ProcessResult {
    protocol(c);
    (void)c.send_stop();
    return common::Ok{};
  });
}

// Reads one line from `fd` (blocking).
void read_line(int fd) {
  char ch;
  while (::read(fd, &ch, 1) == 1 && ch != '\n') {
  }
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void PressToEventLine(benchmark::State& state) {
  int fds[2];
  if (::pipe(fds) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> offset_us(0, 9000);
  double worst = 0;
  with_listener(fds[1], [&](shortcuts::Control& control) {
    if (!control.replace("Cmd+Shift+K").ok()) {
      state.SkipWithError("set_shortcut failed");
      return;
    }
    bool pressed = false;
    for (auto _ : state) {
      std::this_thread::sleep_for(std::chrono::microseconds(offset_us(rng)));
      const auto t0 = Clock::now();
      pressed = !pressed;
      pressed ? sim::press_hot_key(kK, kCmdShift) : sim::release_hot_key(kK, kCmdShift);
      read_line(fds[0]);
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      worst = std::max(worst, s);
      state.SetIterationTime(s);
    }
  });
  state.counters["worst_ms"] = worst * 1e3;
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(PressToEventLine)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

void IdleCost(benchmark::State& state) {
  const bool armed = state.range(0) != 0;
  int fds[2];
  if (::pipe(fds) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  double fraction = 0;
  with_listener(fds[1], [&](shortcuts::Control& control) {
    if (armed && !control.replace("Cmd+Shift+K").ok()) {
      state.SkipWithError("set_shortcut failed");
      return;
    }
    for (auto _ : state) {
      const double cpu0 = process_cpu_seconds();
      const auto t0 = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      fraction = (process_cpu_seconds() - cpu0) / wall;
      state.SetIterationTime(wall);
    }
  });
  state.counters["cpu_fraction_of_a_core"] = fraction;
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(IdleCost)->Arg(0)->Arg(1)->ArgName("registered")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
