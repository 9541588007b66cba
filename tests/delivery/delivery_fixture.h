#pragma once
// A dictation output on the simulated desktop, with request threads whose
// keyboard work the test's main thread runs in run-loop slices, as the
// shortcut loop does in the bridge.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "dictation_output/dictation_output.h"
#include "dictation_output/peer.h"
#include "platform/desktop_control.h"
#include "platform/main_thread.h"
#include "support/desktop_scene.h"

namespace delivery_test {

using dictation_output::DeliveryOutcome;
using dictation_output::DictationOutput;
using dictation_output::Origin;
using Peer = dictation_output::DictationOutputTestPeer;
using platform::PasteboardItem;
using platform::PasteboardType;
namespace sim = platform::sim;

inline PasteboardItem item(std::initializer_list<std::pair<PasteboardType, std::string>> flavours) {
  PasteboardItem i;
  for (const auto& [type, bytes] : flavours) i.set(type, bytes);
  return i;
}

inline PasteboardItem text_item(const std::string& text) { return item({{PasteboardType::String, text}}); }

class DeliveryTest : public ::testing::Test {
 protected:
  static constexpr pid_t kApp = 4242;
  testsupport::DesktopScene scene{kApp, "Dear "};
  DictationOutput out{1};

  void TearDown() override { wait_for_restores(); }

  uint64_t begin() { return out.begin_session(Origin::Shortcut); }

  // Runs `request` on a thread of its own while this (the main) thread
  // serves the main run loop until the request is done.
  template <class F>
  auto as_request(F request) -> decltype(request()) {
    std::optional<decltype(request())> result;
    std::atomic<bool> done{false};
    std::thread t([&] {
      result.emplace(request());
      done.store(true);
    });
    while (!done.load()) {
      platform::cf_run_loop_run_in_mode(platform::RunLoopMode::kDefault, 0.001, true);
      between_slices();
    }
    t.join();
    return std::move(*result);
  }

  // Called on the main thread after every run-loop slice of as_request.
  virtual void between_slices() {}

  // Waits until every restore thread has ended.
  void wait_for_restores() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Peer::references(out) > 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Peer::references(out), 1) << "a restore thread did not end";
  }
};

}  // namespace delivery_test
