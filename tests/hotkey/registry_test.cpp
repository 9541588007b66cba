// Registration through the simulated Carbon and media-key tap, the library's
// error texts, and events reaching the process-wide queue.

#include "hotkey/registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "hotkey/events.h"
#include "platform/main_thread.h"
#include "platform/sim_control.h"

namespace hotkey {
namespace {

namespace sim = platform::sim;

// Dereferences the parse result without checking; used only with accelerators that parse.
HotKey hk(const char* text) { return *parse_accelerator(text); }

// Tap events arrive through run-loop slices, repeated while a source is handled. Pending Carbon
// events are then fetched without waiting, dispatched and released. Last, the process-wide queue
// is drained.
std::vector<HotKeyEvent> pump_and_drain() {
  // Run-loop slice (media-key tap), then the Carbon pump, as the shortcut loop does.
  while (platform::cf_run_loop_run_in_mode(platform::RunLoopMode::kDefault, 0, true) ==
         platform::RunLoopResult::kHandledSource) {
  }
  platform::Event* e = nullptr;
  while (platform::receive_next_event(0, nullptr, 0, true, &e) == platform::kNoErr && e) {
    (void)platform::send_event_to_event_target(e, platform::get_event_dispatcher_target());
    platform::release_event(e);
  }
  std::vector<HotKeyEvent> out;
  while (auto ev = try_next_event()) out.push_back(*ev);
  return out;
}

class RegistryTest : public ::testing::Test {
 protected:
  // Clears Carbon state and discards events left by earlier tests, so event counts start at zero.
  void SetUp() override {
    sim::reset_carbon();
    pump_and_drain();
  }
  void TearDown() override { sim::reset_carbon(); }

  std::unique_ptr<Registry> make() {
    auto r = Registry::create();
    EXPECT_TRUE(r.ok());
    return std::move(r).value();
  }
};

// Registration passes the Carbon key code and modifier mask. A press with only Cmd does not match,
// while press and release with both modifiers produce two events, in that order, carrying the
// hotkey's id.
TEST_F(RegistryTest, RegistersWithKeyCodeAndReportsPressAndRelease) {
  auto reg = make();
  const HotKey k = hk("Cmd+Shift+K");
  ASSERT_TRUE(reg->register_hot_key(k).ok());
  const uint32_t mods = platform::kCmdKey | platform::kShiftKey;
  ASSERT_EQ(sim::registered_hot_keys().size(), 1u);
  EXPECT_EQ(sim::registered_hot_keys()[0].key_code, 0x28u);
  EXPECT_EQ(sim::registered_hot_keys()[0].modifiers, mods);

  EXPECT_FALSE(sim::press_hot_key(0x28, platform::kCmdKey));  // other modifiers: not ours
  ASSERT_TRUE(sim::press_hot_key(0x28, mods));
  ASSERT_TRUE(sim::release_hot_key(0x28, mods));
  auto events = pump_and_drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, k.id);
  EXPECT_EQ(events[0].state, HotKeyState::kPressed);
  EXPECT_EQ(events[1].state, HotKeyState::kReleased);

  ASSERT_TRUE(reg->unregister_hot_key(k).ok());
  EXPECT_TRUE(sim::registered_hot_keys().empty());
  EXPECT_TRUE(reg->unregister_hot_key(k).ok()) << "unregistering a key not held succeeds";
}

// Keys with no platform path fail, naming the key by its code name, so PauseBreak appears as
// Pause. A repeated Carbon key, or one another application holds, fails inside
// RegisterEventHotKey.
TEST_F(RegistryTest, RegistrationErrors) {
  auto reg = make();
  struct Case {
    const char* accel;
    std::string error;
  } cases[] = {
      {"Cmd+ScrollLock", "Unable to register hotkey: Unknown scancode for ScrollLock"},
      {"Cmd+PauseBreak", "Unable to register hotkey: Unknown scancode for Pause"},
      {"Cmd+F21", "Unable to register hotkey: Unknown scancode for F21"},
      {"Cmd+MediaStop", "Unable to register hotkey: Unknown scancode for MediaStop"},
      {"Cmd+MediaPlay", "Unable to register hotkey: Unknown scancode for MediaPlay"},
      {"Cmd+MediaPause", "Unable to register hotkey: Unknown scancode for MediaPause"},
  };
  for (const Case& c : cases) {
    auto st = reg->register_hot_key(hk(c.accel));
    ASSERT_FALSE(st.ok()) << c.accel;
    EXPECT_EQ(st.error(), c.error);
  }

  ASSERT_TRUE(reg->register_hot_key(hk("Cmd+K")).ok());
  auto again = reg->register_hot_key(hk("Cmd+K"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Unable to register hotkey: RegisterEventHotKey failed for KeyK");

  sim::occupy_hot_key({0x31, platform::kControlKey});  // another application has Ctrl+Space
  auto taken = reg->register_hot_key(hk("Ctrl+Space"));
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "Unable to register hotkey: RegisterEventHotKey failed for Space");
}

// When Carbon refuses, the key stays registered and the error embeds debug_string. Once refusal is
// lifted, the same key unregisters.
TEST_F(RegistryTest, RefusedUnregistrationKeepsTheKey) {
  auto reg = make();
  const HotKey k = hk("Alt+F5");
  ASSERT_TRUE(reg->register_hot_key(k).ok());
  sim::refuse_unregistration({0x60, platform::kOptionKey}, true);
  auto st = reg->unregister_hot_key(k);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to unregister hotkey: " + debug_string(k));
  EXPECT_EQ(sim::registered_hot_keys().size(), 1u);
  sim::refuse_unregistration({0x60, platform::kOptionKey}, false);
  EXPECT_TRUE(reg->unregister_hot_key(k).ok());
}

// The failure text carries the numeric OS status, and no handler is left installed.
TEST_F(RegistryTest, HandlerInstallationFailureIsTheSystemErrorText) {
  sim::fail_install_event_handler(platform::kParamErr);
  auto r = Registry::create();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Unknown error -50 (os error -50)");
  EXPECT_EQ(sim::installed_event_handlers(), 0u);
}

// Destroying the registry unregisters its keys and removes both the media-key tap and its event
// handler.
TEST_F(RegistryTest, DroppingTheRegistryReleasesEverything) {
  const size_t handlers = sim::installed_event_handlers();
  {
    auto reg = make();
    EXPECT_EQ(sim::installed_event_handlers(), handlers + 1);
    ASSERT_TRUE(reg->register_hot_key(hk("Cmd+K")).ok());
    ASSERT_TRUE(reg->register_hot_key(hk("Cmd+MediaPlayPause")).ok());
    EXPECT_EQ(sim::live_event_taps(), 1u);
  }
  EXPECT_TRUE(sim::registered_hot_keys().empty());
  EXPECT_EQ(sim::live_event_taps(), 0u);
  EXPECT_EQ(sim::installed_event_handlers(), handlers);
}

// Duplicates of media keys are caught by the registry itself, with a different text from the
// Carbon failure. A key press without the registered modifier is ignored, and once no media key
// remains, the tap is removed and presses yield nothing.
TEST_F(RegistryTest, MediaKeysThroughTheEventTap) {
  auto reg = make();
  const HotKey play = hk("Cmd+MediaPlayPause");
  const HotKey prev = hk("Ctrl+Shift+MediaTrackPrev");
  ASSERT_TRUE(reg->register_hot_key(play).ok());
  ASSERT_TRUE(reg->register_hot_key(prev).ok());
  auto again = reg->register_hot_key(play);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "HotKey already registered: " + debug_string(play));

  sim::press_media_key(platform::kNxKeyTypePlay, platform::kCGEventFlagMaskCommand);
  sim::press_media_key(platform::kNxKeyTypePlay, 0);  // no modifier: not ours
  sim::press_media_key(platform::kNxKeyTypePrevious,
                       platform::kCGEventFlagMaskControl | platform::kCGEventFlagMaskShift);
  sim::release_media_key(platform::kNxKeyTypePlay, platform::kCGEventFlagMaskCommand);
  auto events = pump_and_drain();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].id, play.id);
  EXPECT_EQ(events[0].state, HotKeyState::kPressed);
  EXPECT_EQ(events[1].id, prev.id);
  EXPECT_EQ(events[2].id, play.id);
  EXPECT_EQ(events[2].state, HotKeyState::kReleased);

  ASSERT_TRUE(reg->unregister_hot_key(play).ok());
  ASSERT_TRUE(reg->unregister_hot_key(prev).ok());
  EXPECT_EQ(sim::live_event_taps(), 0u);
  sim::press_media_key(platform::kNxKeyTypePlay, platform::kCGEventFlagMaskCommand);
  EXPECT_TRUE(pump_and_drain().empty());
}

// A failed tap leaves the key unrecorded, so retrying after the failure clears succeeds instead of
// reporting it as already registered.
TEST_F(RegistryTest, TapFailure) {
  auto reg = make();
  sim::fail_event_tap(true);
  auto st = reg->register_hot_key(hk("Cmd+MediaTrackNext"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to watch media key event");
  sim::fail_event_tap(false);
  EXPECT_TRUE(reg->register_hot_key(hk("Cmd+MediaTrackNext")).ok()) << "the failed one was not kept";
}

}  // namespace
}  // namespace hotkey
