// The shortcut loop's steps on the test's main thread over the simulation:
// presses and releases while held, replacing and clearing while held, events
// of an old hot key, failed unregistration, the end of the loop, the answers.

#include "shortcuts/shortcut_loop.h"

#include <gtest/gtest.h>

#include <chrono>

#include "event_pipe.h"
#include "hotkey/events.h"
#include "platform/sim_control.h"

namespace shortcuts {
namespace {

namespace sim = platform::sim;
using namespace std::chrono_literals;
using shortcuts_test::event_line;

// Carbon modifier mask for Cmd+Shift, the modifiers of the accelerators the tests register.
constexpr uint32_t kCmdShift = platform::kCmdKey | platform::kShiftKey;
// Key codes the simulator reports for the K and J of Cmd+Shift+K and Cmd+Shift+J.
constexpr uint32_t kK = 0x28, kJ = 0x26;

// The loop writes to the pipe's shared output and uses the dictation output, so both are declared
// before it, built first and destroyed after it.
class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset_carbon();
    sim::reset_applications();
    sim::use_driven_clock();
    // Drains hot-key events left queued by an earlier test so they never reach this test's loop.
    while (hotkey::try_next_event()) {
    }
  }
  void TearDown() override {
    // Finishing first lets the loop release a held shortcut and unregister its hot key while the
    // simulation is still in this test's state.
    loop.finish();
    sim::reset_carbon();
    sim::use_real_clock();
  }

  // Steps 1 to 3 of a pass (the channel wait is the caller's).
  void step() {
    // Media-key taps fire only in the run-loop slice. The pump then dispatches queued Carbon
    // events, and the drain handles the hot-key events they produced.
    loop.run_slice();
    loop.pump_carbon_events();
    loop.drain_hot_key_events();
  }
  void press(uint32_t key, uint32_t mods = kCmdShift) {
    sim::advance_clock(1s);  // presses far apart: each begins its own session
    ASSERT_TRUE(sim::press_hot_key(key, mods));
    step();
  }
  void release(uint32_t key, uint32_t mods = kCmdShift) {
    ASSERT_TRUE(sim::release_hot_key(key, mods));
    step();
  }
  std::vector<std::string> lines() { return pipe.lines(); }

  shortcuts_test::EventPipe pipe;
  dictation_output::DictationOutput output{4242};
  ShortcutLoop loop{output, *pipe.out};
};

// A second press while held and a release while not held write nothing. Each press a second apart
// begins the next session number.
TEST_F(LoopTest, PressAndReleaseWhileHeld) {
  ASSERT_TRUE(loop.answer("Cmd+Shift+K").ok());
  EXPECT_EQ(loop.channel_wait(), SHORTCUT_WAIT_ARMED);
  press(kK);
  press(kK);  // a press while held is ignored
  EXPECT_EQ(lines(), std::vector<std::string>{event_line(true, 1)});
  release(kK);
  release(kK);  // a release while not held is ignored
  EXPECT_EQ(lines(), std::vector<std::string>{event_line(false, 1)});
  press(kK);
  release(kK);
  EXPECT_EQ(lines(), (std::vector<std::string>{event_line(true, 2), event_line(false, 2)}));
  EXPECT_EQ(output.current_session_id(), 2u) << "the loop begins sessions and never ends them";
}

TEST_F(LoopTest, SameHotKeyInAnotherSpellingChangesNothing) {
  // Spellings that parse to the same hot key leave the registration and the held state alone. No
  // release line is written, and the later physical release still closes session 1.
  ASSERT_TRUE(loop.answer("cmd + shift + k").ok());
  press(kK);
  ASSERT_EQ(lines().size(), 1u);
  ASSERT_TRUE(loop.answer("Command+Shift+K").ok());
  ASSERT_TRUE(loop.answer("SHIFT+CMD+KeyK").ok());
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(loop.held());
  release(kK);
  EXPECT_EQ(lines(), std::vector<std::string>{event_line(false, 1)});
}

TEST_F(LoopTest, ReplacementWhileHeldAndEventsOfTheOldHotKey) {
  ASSERT_TRUE(loop.answer("Cmd+Shift+K").ok());
  press(kK);
  ASSERT_EQ(lines(), std::vector<std::string>{event_line(true, 1)});
  // The physical release of K is still queued behind 64 other events when the
  // replacement happens.
  sim::post_unrelated_events(MAX_PUMPED_EVENTS);
  // The release sits behind MAX_PUMPED_EVENTS unrelated events, so the replacement writes its own
  // release first. One pump then handles only those events, which leaves the stale release pending
  // until the next step, where it is dropped as K's.
  ASSERT_TRUE(sim::release_hot_key(kK, kCmdShift));
  ASSERT_TRUE(loop.answer("Cmd+Shift+J").ok());
  EXPECT_EQ(lines(), std::vector<std::string>{event_line(false, 1)}) << "one release for the open press";
  EXPECT_FALSE(loop.held());
  loop.pump_carbon_events();
  EXPECT_EQ(sim::pending_carbon_events(), 1u) << "at most 64 events per pass";
  step();
  EXPECT_EQ(sim::pending_carbon_events(), 0u);
  EXPECT_TRUE(lines().empty()) << "the old hot key's release is ignored";
  press(kJ);
  EXPECT_EQ(lines(), std::vector<std::string>{event_line(true, 2)});
}

TEST_F(LoopTest, ClearWhileHeld) {
  // The handler count before anything is registered shows that clearing without a registry
  // installs nothing, and that a registry, once made, stays after a clear.
  const size_t handlers = sim::installed_event_handlers();
  ASSERT_TRUE(loop.answer(std::nullopt).ok());
  EXPECT_EQ(sim::installed_event_handlers(), handlers) << "clearing nothing creates no registry";
  ASSERT_TRUE(loop.answer("Cmd+Shift+K").ok());
  press(kK);
  ASSERT_TRUE(loop.answer(std::nullopt).ok());
  EXPECT_EQ(lines(), (std::vector<std::string>{event_line(true, 1), event_line(false, 1)}));
  EXPECT_TRUE(sim::registered_hot_keys().empty());
  EXPECT_EQ(loop.channel_wait(), SHORTCUT_WAIT_IDLE);
  EXPECT_EQ(sim::installed_event_handlers(), handlers + 1) << "the registry stays";
}

TEST_F(LoopTest, FailedUnregistrationOfTheOldKey) {
  ASSERT_TRUE(loop.answer("Cmd+Shift+K").ok());
  press(kK);
  // With K's unregistration refused, replacing it fails. J is registered and then unregistered
  // again, K stays registered and held, and its release is still reported.
  sim::refuse_unregistration({kK, kCmdShift}, true);
  auto st = loop.answer("Cmd+Shift+J");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(),
            "Failed to unregister hotkey: " + hotkey::debug_string(*hotkey::parse_accelerator("Cmd+Shift+K")));
  ASSERT_EQ(sim::registered_hot_keys().size(), 1u);
  EXPECT_EQ(sim::registered_hot_keys()[0].key_code, kK) << "the new key was unregistered again";
  EXPECT_TRUE(loop.held());
  auto cleared = loop.answer(std::nullopt);
  EXPECT_FALSE(cleared.ok()) << "clearing fails the same way and changes nothing";
  EXPECT_TRUE(loop.held());
  release(kK);
  EXPECT_EQ(lines(), (std::vector<std::string>{event_line(true, 1), event_line(false, 1)}));
  // Let the end of the loop unregister K, so later tests in this process start clean.
  sim::refuse_unregistration({kK, kCmdShift}, false);
}

TEST_F(LoopTest, EndOfTheLoopWhileHeld) {
  const size_t handlers = sim::installed_event_handlers();
  ASSERT_TRUE(loop.answer("Cmd+Shift+K").ok());
  press(kK);
  // Ending the loop while held writes the release, unregisters K and removes the event handler
  // that the registration installed.
  loop.finish();
  EXPECT_EQ(lines(), (std::vector<std::string>{event_line(true, 1), event_line(false, 1)}));
  EXPECT_TRUE(sim::registered_hot_keys().empty());
  EXPECT_EQ(sim::installed_event_handlers(), handlers);
}

TEST_F(LoopTest, MediaKeyShortcutArrivesThroughTheRunLoopSlice) {
  ASSERT_TRUE(loop.answer("Cmd+MediaPlayPause").ok());
  // Pumping and draining alone do not deliver a media-key press; only the run-loop slice in step()
  // does.
  sim::press_media_key(platform::kNxKeyTypePlay, platform::kCGEventFlagMaskCommand);
  loop.pump_carbon_events();
  loop.drain_hot_key_events();
  EXPECT_TRUE(lines().empty()) << "the tap fires only inside the run-loop slice";
  step();
  EXPECT_EQ(lines(), std::vector<std::string>{event_line(true, 1)});
}

TEST_F(LoopTest, Answers) {
  const std::string report_tail =
      "\" as a valid key for hotkey, if you feel like it should be, please report this to " +
      std::string(hotkey::kReportAddress);
  // This is 4 + 95 + 1 = 100 characters and is accepted as the last case. One more space makes
  // 101, which is rejected as too long before any parsing.
  const std::string hundred = "Cmd+" + std::string(95, ' ') + "K";
  ASSERT_EQ(hundred.size(), 100u);
  // Cases run in order against one loop, so the final success leaves Cmd+K registered, and an
  // empty error means success. A bare "K" is refused for lacking a modifier, " K" and "" fail in
  // parsing, and unknown keys fail only at registration.
  struct Case {
    std::string accelerator;
    std::string error;  // empty: success
  } cases[] = {
      {hundred + " ", "Shortcut is too long"},
      {"K", "Shortcut needs a modifier"},
      {" K", "Invalid shortcut: Couldn't recognize \" K" + report_tail},
      {"", "Invalid shortcut: Couldn't recognize \"" + report_tail},
      {"Cmd+", "Invalid shortcut: Found empty token while parsing hotkey: Cmd+"},
      {"Cmd+ScrollLock", "Unable to register hotkey: Unknown scancode for ScrollLock"},
      {"Ctrl+F24", "Unable to register hotkey: Unknown scancode for F24"},
      {hundred, ""},
  };
  for (const Case& c : cases) {
    auto st = loop.answer(c.accelerator);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << c.accelerator << ": " << st.error();
    } else {
      ASSERT_FALSE(st.ok()) << c.accelerator;
      EXPECT_EQ(st.error(), c.error);
    }
  }
  // A Carbon refusal leaves the current shortcut in place.
  sim::occupy_hot_key({kJ, platform::kCmdKey});
  // Cmd+J is held elsewhere, so Carbon refuses it, and the Cmd+K from the last case stays the only
  // registration.
  auto taken = loop.answer("Cmd+J");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "Unable to register hotkey: RegisterEventHotKey failed for KeyJ");
  ASSERT_EQ(sim::registered_hot_keys().size(), 1u);
  EXPECT_EQ(sim::registered_hot_keys()[0].key_code, kK);
}

TEST_F(LoopTest, RegistryCreationFailureIsRetried) {
  // kParamErr is -50, as the error text shows. The failed install leaves the loop unregistered,
  // and the next answer tries the install again.
  sim::fail_install_event_handler(platform::kParamErr);
  auto st = loop.answer("Cmd+K");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Unknown error -50 (os error -50)");
  EXPECT_FALSE(loop.registered());
  sim::fail_install_event_handler(platform::kNoErr);
  EXPECT_TRUE(loop.answer("Cmd+K").ok());
}

}  // namespace
}  // namespace shortcuts
