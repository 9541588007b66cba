// The typing and paste work, run directly on the calling thread.

#include "keyboard_dispatch/keyboard_work.h"

#include <gtest/gtest.h>

#include "platform/desktop_control.h"
#include "support/desktop_scene.h"

namespace {

namespace sim = platform::sim;
using keyboard_dispatch::synthesize_paste_on_keyboard_thread;
using keyboard_dispatch::synthesize_text_on_keyboard_thread;

// Process id the scene's text field belongs to, which is queried through text_field_contents.
constexpr pid_t kApp = 77;

class KeyboardWorkTest : public ::testing::Test {
 protected:
  // Each test starts with a text field holding "draft".
  testsupport::DesktopScene scene{kApp, "draft"};
};

using Summary = std::vector<std::tuple<uint16_t, bool, uint64_t>>;

// Reduces each posted event to key code, press/release and flag word, so a whole sequence compares
// in one EXPECT_EQ.
Summary summary() {
  Summary out;
  for (const auto& p : sim::posted_events()) out.emplace_back(p.event.key_code, p.event.key_down, p.event.flags);
  return out;
}

TEST_F(KeyboardWorkTest, PasteSendsCommandVWithTheCombinedFlagWord) {
  sim::set_pasteboard_items({[] {
    platform::PasteboardItem i;
    i.set(platform::PasteboardType::String, " pasted");
    return i;
  }()});
  ASSERT_TRUE(synthesize_paste_on_keyboard_thread().ok());
  // The order is: press code 55, click code 9, then release code 55. The release carries a
  // different flag word from the three events before it.
  EXPECT_EQ(summary(), (Summary{{55, true, 0x20100108}, {9, true, 0x20100108}, {9, false, 0x20100108},
                                {55, false, 0x20000100}}));
  EXPECT_EQ(sim::text_field_contents(kApp), "draft pasted");
  // 80 ms over the 4 posted events is 20 ms each.
  EXPECT_EQ(platform::sim::total_slept(), std::chrono::milliseconds(80));  // 4 events settle

  // With Dvorak the "v" key sits where the US layout has ".".
  sim::clear_posted_events();
  sim::set_keyboard_layout(sim::KeyboardLayout::Dvorak);
  ASSERT_TRUE(synthesize_paste_on_keyboard_thread().ok());
  // Index 1 is the first press of the "v" key, so its code follows the layout.
  EXPECT_EQ(std::get<0>(summary().at(1)), 47);
  EXPECT_EQ(sim::text_field_contents(kApp), "draft pasted pasted");
}

TEST_F(KeyboardWorkTest, PasteFailuresReportTheFirstFailingStepAndStillReleaseCommand) {
  // Refuses the very first event, so nothing is posted at all and the error names the modifier
  // press.
  sim::set_keyboard_event_creation_filter([](uint16_t code, bool down) { return code == 55 && down; });
  EXPECT_EQ(synthesize_paste_on_keyboard_thread().error(),
            "paste:modifier press failed: simulating input failed: (failed creating event to press the key)");
  EXPECT_TRUE(sim::posted_events().empty());

  // The "v" click and the Command release both fail: the click is reported.
  sim::set_keyboard_event_creation_filter([](uint16_t code, bool down) { return code == 9 || (code == 55 && !down); });
  // The click fails first, so its error is returned even though the release that follows also
  // fails; only the press was posted.
  EXPECT_EQ(synthesize_paste_on_keyboard_thread().error(),
            "paste:paste key failed: simulating input failed: (failed creating event to press the key)");
  EXPECT_EQ(summary(), (Summary{{55, true, 0x20100108}}));

  sim::clear_posted_events();
  sim::set_keyboard_event_creation_filter([](uint16_t code, bool down) { return code == 55 && !down; });
  EXPECT_EQ(synthesize_paste_on_keyboard_thread().error(),
            "paste:modifier release failed: simulating input failed: (failed creating event to release the key)");
}

TEST_F(KeyboardWorkTest, TextWorkClicksBackspacesThenTypesAndStopsAtTheFirstFailure) {
  // Two backspaces then typing "ts" turns "draft" into "dra" plus "ts", giving "drats".
  ASSERT_TRUE(synthesize_text_on_keyboard_thread("ts", 2).ok());
  EXPECT_EQ(sim::text_field_contents(kApp), "drats");

  sim::clear_posted_events();
  int backspace_downs = 0;
  // Only the second backspace press fails, so one full backspace is posted before the work stops
  // and typing never starts.
  sim::set_keyboard_event_creation_filter(
      [&](uint16_t code, bool down) { return code == 51 && down && ++backspace_downs == 2; });
  EXPECT_EQ(synthesize_text_on_keyboard_thread("never", 3).error(),
            "paste:backspace failed: simulating input failed: (failed creating event to press the key)");
  EXPECT_EQ(summary(), (Summary{{51, true, 0x20000100}, {51, false, 0x20000100}}));
  // The one completed backspace removed the "s" from "drats".
  EXPECT_EQ(sim::text_field_contents(kApp), "drat");

  // A failure in the typing step, with no backspaces asked for, is reported as "type failed".
  sim::set_keyboard_event_creation_filter([](uint16_t code, bool) { return code == 0; });
  EXPECT_EQ(synthesize_text_on_keyboard_thread("x", 0).error(),
            "paste:type failed: simulating input failed: (failed creating event to enter the text)");
}

TEST_F(KeyboardWorkTest, NothingToSendStillAsksForThePermission) {
  ASSERT_TRUE(synthesize_text_on_keyboard_thread("", 0).ok());
  EXPECT_TRUE(sim::posted_events().empty());
  // Even with no events to send, the permission check runs exactly once.
  EXPECT_EQ(sim::accessibility_query_count(), 1);

  sim::set_accessibility_trusted(false);
  EXPECT_EQ(synthesize_text_on_keyboard_thread("", 0).error(),
            "paste:keyboard init failed: the application does not have the permission to simulate input");
  EXPECT_EQ(synthesize_paste_on_keyboard_thread().error(),
            "paste:keyboard init failed: the application does not have the permission to simulate input");
  // Two prompts after the two refused calls, one before each failure.
  EXPECT_EQ(sim::accessibility_prompt_count(), 2);
}

}  // namespace
