// Live typing into the target application, and keyboard work on the main
// thread while shortcut presses keep arriving.

#include "common/thread.h"
#include "delivery_fixture.h"
#include "dictation_output/lock_order.h"
#include "keyboard_dispatch/keyboard_dispatch.h"

namespace delivery_test {
namespace {

TEST_F(DeliveryTest, LiveTypingCorrectsAndTypesAcrossChunks) {
  sim::open_text_field(kApp, "Dear Sma");
  const uint64_t s = begin();
  // 2 Backspaces; the second chunk starts with a line feed.
  const std::string text = "am, see you at 10:00\nTomorrow\tthen";
  auto typed = as_request([&] { return out.type_delta(s, text, 2); });
  ASSERT_TRUE(typed.ok()) << typed.error();
  EXPECT_EQ(*typed, DeliveryOutcome::Inserted);
  EXPECT_EQ(scene.field(), "Dear Sam, see you at 10:00\u200B\nTomorrow\tthen");
  // 4 Backspace events, the first chunk, the line feed, the rest.
  EXPECT_EQ(sim::posted_events().size(), 7u);
  EXPECT_EQ(sim::pasteboard_text(), std::nullopt);  // the clipboard is never touched

  // Nothing to type still goes through the activation and the keyboard.
  sim::clear_posted_events();
  EXPECT_EQ(as_request([&] { return out.type_delta(s, "", 0); }).value(), DeliveryOutcome::Inserted);
  EXPECT_EQ(sim::activation_requests(scene.app), 2);
  EXPECT_EQ(sim::accessibility_query_count(), 2);
}

TEST_F(DeliveryTest, LiveTypingRefusals) {
  const uint64_t s = begin();
  sim::set_activation(scene.app, sim::Activation::kRefused);
  EXPECT_EQ(out.type_delta(s, "x", 0).error(), "preflight:the original target could not be activated");

  sim::set_activation(scene.app, sim::Activation::kTakesEffect);
  int backspaces = 0;
  sim::set_keyboard_event_creation_filter([&](uint16_t code, bool down) { return code == 51 && down && ++backspaces == 2; });
  EXPECT_EQ(as_request([&] { return out.type_delta(s, "never", 3); }).error(),
            "paste:backspace failed: simulating input failed: (failed creating event to press the key)");
  EXPECT_EQ(scene.field(), "Dear");

  sim::set_keyboard_event_creation_filter(nullptr);
  sim::set_accessibility_trusted(false);
  EXPECT_EQ(as_request([&] { return out.type_delta(s, "x", 0); }).error(),
            "paste:keyboard init failed: the application does not have the permission to simulate input");

  sim::advance_clock(std::chrono::seconds(1));
  out.finish_session(s);
  const uint64_t tray = out.begin_session(Origin::Tray);
  EXPECT_EQ(out.type_delta(tray, "x", 0).error(), "preflight:dictation session is clipboard-only");
}

// The main thread begins a session for a shortcut press after every
// run-loop slice, while request threads wait for it to run their keys.
class ShortcutDuringDelivery : public DeliveryTest {
 protected:
  void between_slices() override {
    dictation_output::ForbidOperationLock main_thread_rule;
    out.begin_session(Origin::Shortcut);
    ++presses;
  }
  int presses = 0;
};

TEST_F(ShortcutDuringDelivery, ShortcutPressesDuringADeliveryDoNotDeadlock) {
  const uint64_t s = begin();
  auto outcome = as_request([&] { return out.deliver(s, "hello"); });
  EXPECT_EQ(outcome.value(), DeliveryOutcome::Inserted);
  auto typed = as_request([&] { return out.type_delta(s, " again", 0); });
  EXPECT_EQ(typed.value(), DeliveryOutcome::Inserted);
  EXPECT_EQ(scene.field(), "Dear hello again");
  EXPECT_GT(presses, 0);
}

TEST_F(DeliveryTest, KeyboardWorkRunsInlineOnTheMainThreadAndQueuedFromOthers) {
  bool ran_on_main = false;
  auto probe = [&] {
    ran_on_main = platform::pthread_main_np();
    return common::Status{};
  };
  ASSERT_TRUE(keyboard_dispatch::on_keyboard_thread(probe).ok());
  EXPECT_TRUE(ran_on_main);
  EXPECT_EQ(sim::pending_main_queue_items(), 0u);

  ran_on_main = false;
  ASSERT_TRUE(as_request([&] { return keyboard_dispatch::on_keyboard_thread(probe); }).ok());
  EXPECT_TRUE(ran_on_main);

  // Work that comes back without a result breaks the dispatch's invariant.
  std::string failure;
  std::thread requester([&] {
    try {
      (void)keyboard_dispatch::on_keyboard_thread([]() -> common::Status { throw std::runtime_error("boom"); });
    } catch (const common::UnexpectedFailure& e) {
      failure = e.what();
    }
  });
  bool main_saw_it = false;
  while (!main_saw_it) {
    try {
      platform::cf_run_loop_run_in_mode(platform::RunLoopMode::kDefault, 0.001, true);
    } catch (const std::runtime_error&) {
      main_saw_it = true;
    }
  }
  requester.join();
  EXPECT_EQ(failure, "synchronous keyboard dispatch did not complete");
}

}  // namespace
}  // namespace delivery_test
