// Latency of deliver and type_delta on the simulated desktop, split into the
// waits the behaviour requires (60 ms activation, 20 ms per posted key event
// settling, 300 ms after a paste) and the rest.
//
// The clock is driven: every required wait is counted (counter "waits_ms",
// per call) but not slept, so the measured time is the rest: session checks,
// clipboard snapshot and staging, chunking and event building, the hop to the
// main thread and back. The request runs on a thread of its own while the
// benchmark's (main) thread serves the main run loop, as in the bridge.
// deliver's waits_ms also counts the 300 ms its restore thread sleeps on its
// own; deliver itself waits 440 ms of them (60 + 4 × 20 + 300).

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "dictation_output/dictation_output.h"
#include "platform/desktop_control.h"
#include "platform/main_thread.h"
#include "platform/sim_control.h"

namespace {

namespace sim = platform::sim;
using dictation_output::DictationOutput;
using dictation_output::Origin;

constexpr pid_t kApp = 4242;

struct Scene {
  Scene() {
    sim::reset_desktop_io();
    sim::reset_applications();
    sim::use_driven_clock();
    app = sim::launch_application(kApp);
    sim::set_frontmost(*app);
    sim::open_text_field(kApp);
  }
  ~Scene() {
    sim::reset_desktop_io();
    sim::reset_applications();
    sim::use_real_clock();
  }
  std::optional<platform::RunningApplication> app;
};

// Runs `request` on its own thread while this thread serves the run loop;
// returns how long the request took on its thread (the run-loop slice this
// thread finishes afterwards does not delay the request).
template <class F>
double as_request(F request) {
  std::atomic<bool> done{false};
  double seconds = 0;
  std::thread t([&] {
    const auto start = std::chrono::steady_clock::now();
    request();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done.store(true);
  });
  while (!done.load()) platform::cf_run_loop_run_in_mode(platform::RunLoopMode::kDefault, 0.001, true);
  t.join();
  return seconds;
}

std::string text_of(size_t bytes) {
  std::string text;
  const std::string words = "dictated words, mostly plain; ";
  while (text.size() < bytes) text += words;
  text.resize(bytes);
  return text;
}

void report_waits(benchmark::State& state) {
  state.counters["waits_ms"] = benchmark::Counter(
      std::chrono::duration<double, std::milli>(sim::total_slept()).count() / static_cast<double>(state.iterations()));
}

void BM_Deliver(benchmark::State& state) {
  Scene scene;
  DictationOutput out(1);
  const uint64_t session = out.begin_session(Origin::Shortcut);
  const std::string text = text_of(static_cast<size_t>(state.range(0)));
  platform::PasteboardItem users;
  users.set(platform::PasteboardType::String, "the user's own text");
  users.set(platform::PasteboardType::Html, "<p>the user's own text</p>");
  sim::reset_sleep_account();
  for (auto _ : state) {
    sim::set_pasteboard_items({users});  // a fresh snapshot every time
    sim::open_text_field(kApp);
    sim::clear_posted_events();
    state.SetIterationTime(as_request([&] {
      auto r = out.deliver(session, text);
      if (!r.ok()) state.SkipWithError(r.error().c_str());
    }));
  }
  report_waits(state);
}
BENCHMARK(BM_Deliver)->Arg(0)->Arg(10)->Arg(100)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_TypeDelta(benchmark::State& state) {
  Scene scene;
  DictationOutput out(1);
  const uint64_t session = out.begin_session(Origin::Shortcut);
  const std::string text = text_of(static_cast<size_t>(state.range(0)));
  sim::reset_sleep_account();
  for (auto _ : state) {
    sim::open_text_field(kApp);
    sim::clear_posted_events();
    state.SetIterationTime(as_request([&] {
      auto r = out.type_delta(session, text, 0);
      if (!r.ok()) state.SkipWithError(r.error().c_str());
    }));
  }
  report_waits(state);
}
BENCHMARK(BM_TypeDelta)->Arg(0)->Arg(10)->Arg(100)->Arg(262144)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
