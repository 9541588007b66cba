// The whole listener on the test's main thread: the protocol thread, set and
// clear through the channel, presses reported, the stop message, and the rule
// that a shortcut press never waits for a request that waits for the main thread.

#include "shortcuts/listener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dictation_output/peer.h"
#include "event_pipe.h"
#include "hotkey/events.h"
#include "platform/main_thread.h"
#include "platform/sim_control.h"

namespace shortcuts {
namespace {

namespace sim = platform::sim;
using namespace std::chrono_literals;
using shortcuts_test::event_line;

constexpr uint32_t kCmdShift = platform::kCmdKey | platform::kShiftKey;
constexpr uint32_t kK = 0x28;

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset_carbon();
    sim::reset_applications();
    while (hotkey::try_next_event()) {
    }
  }
  void TearDown() override { sim::reset_carbon(); }

  common::ProcessResult run(std::function<void()> protocol) {
    return run_listener(std::move(channel.second), output, *channel.first, pipe.out,
                        [this, protocol = std::move(protocol)]() -> common::ProcessResult {
                          struct StopOnExit {
                            Control& c;
                            ~StopOnExit() { (void)c.send_stop(); }
                          } stop{*channel.first};
                          protocol();
                          return common::Ok{};
                        });
  }

  shortcuts_test::EventPipe pipe;
  dictation_output::DictationOutput output{4242};
  std::pair<std::unique_ptr<Control>, Receiver> channel = make_channel();
};

TEST_F(ListenerTest, SetPressReleaseClearAndStop) {
  Control& control = *channel.first;
  std::vector<std::optional<std::string>> lines;
  common::Status set, modifierless, cleared;
  auto result = run([&] {
    set = control.replace("Cmd+Shift+K");
    modifierless = control.replace("K");
    sim::press_hot_key(kK, kCmdShift);
    lines.push_back(pipe.line());
    sim::release_hot_key(kK, kCmdShift);
    lines.push_back(pipe.line());
    sim::press_hot_key(kK, kCmdShift);
    lines.push_back(pipe.line());
    // End of input while held: the loop writes the release before it stops.
  });
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(set.ok());
  ASSERT_FALSE(modifierless.ok());
  EXPECT_EQ(modifierless.error(), "Shortcut needs a modifier");
  // Press, release and press again within 150 ms belong to one session.
  EXPECT_EQ(lines, (std::vector<std::optional<std::string>>{event_line(true, 1), event_line(false, 1),
                                                             event_line(true, 1)}));
  EXPECT_EQ(pipe.line(0ms), event_line(false, 1));
  EXPECT_TRUE(sim::registered_hot_keys().empty());

  auto after = control.replace("Cmd+J");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "Shortcut service stopped");
}

TEST_F(ListenerTest, ProtocolThreadFailureIsReported) {
  auto result = run([] { throw std::runtime_error("request thread failed"); });
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().render().find("Protocol thread panicked"), std::string::npos)
      << result.error().render();
}

// A request thread holds the operation lock while it waits for keyboard work
// on the main thread; the user presses the shortcut meanwhile. The press must
// begin its session and be reported while the request still holds the lock.
TEST_F(ListenerTest, PressWhileARequestHoldsTheOperationLockAndWaitsForTheMainThread) {
  Control& control = *channel.first;
  std::optional<std::string> seen_while_held;
  auto result = run([&] {
    ASSERT_TRUE(control.replace("Cmd+Shift+K").ok());
    std::thread request([&] {
      common::BreakableGuard op(dictation_output::DictationOutputTestPeer::operation(output));
      platform::dispatch_sync_f(platform::dispatch_get_main_queue(), nullptr,
                                [](void*) { sim::press_hot_key(kK, kCmdShift); });
      seen_while_held = pipe.line(3s);
      platform::dispatch_sync_f(platform::dispatch_get_main_queue(), nullptr, [](void*) {});
    });
    request.join();
    // A begin request meanwhile returns the shortcut's session (it is recent).
    EXPECT_EQ(output.begin_session(dictation_output::Origin::Tray), 1u);
  });
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(seen_while_held, event_line(true, 1));
  EXPECT_EQ(pipe.line(0ms), event_line(false, 1));
}

// Main-queue work that fails on the main thread is an unexpected failure of
// the main thread: the process ends with 101 at once, without waiting for a
// protocol thread that is still busy (here: for 5 s, then it would exit with 3).
TEST(ListenerDeathTest, MainThreadFailureEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        shortcuts_test::EventPipe pipe;
        dictation_output::DictationOutput output{4242};
        auto channel = make_channel();
        (void)run_listener(std::move(channel.second), output, *channel.first, pipe.out,
                           []() -> common::ProcessResult {
                             platform::dispatch_sync_f(platform::dispatch_get_main_queue(), nullptr, [](void*) {
                               throw std::runtime_error("main-thread work failed");
                             });
                             std::this_thread::sleep_for(5s);
                             _exit(3);
                           });
        _exit(4);
      },
      ::testing::ExitedWithCode(101), "thread panicked: main-thread work failed");
}

}  // namespace
}  // namespace shortcuts
