// The keyboard-input synthesis library against the simulated desktop: the
// events it posts and what a focused text field makes of them.

#include "keyboard/synthesizer.h"

#include <gtest/gtest.h>

#include "keyboard/layout_lookup.h"
#include "platform/desktop_control.h"
#include "support/desktop_scene.h"

namespace {

namespace sim = platform::sim;
using keyboard::Key;
using keyboard::Synthesizer;

// Pid of the simulated application that the fixture's scene launches with an open text field and
// makes frontmost, so typed text lands in that field.
constexpr pid_t kApp = 4242;

// Each test gets a fresh scene. Building it resets desktop I/O, applications and the sleep account
// and switches to the driven clock, and its destructor undoes this after the test.
class SynthesizerTest : public ::testing::Test {
 protected:
  testsupport::DesktopScene scene{kApp};

  // Creation must succeed here, and a failure is recorded as a non-fatal gtest error. Tests that
  // need a working synthesizer call this instead of create().
  std::unique_ptr<Synthesizer> make() {
    auto s = Synthesizer::create();
    EXPECT_TRUE(s.ok());
    return std::move(s).value();
  }
};

// Collects every event posted since the last clear, in order. For each one it checks that it went
// to the HID tap from a private-state source with user data 100.
std::vector<platform::KeyboardEvent> events() {
  std::vector<platform::KeyboardEvent> out;
  for (const auto& p : sim::posted_events()) {
    EXPECT_EQ(p.tap, platform::kHidEventTap);
    EXPECT_EQ(p.event.source_state_id, platform::kEventSourceStatePrivate);
    EXPECT_EQ(p.event.user_data, 100);
    out.push_back(p.event);
  }
  return out;
}

TEST_F(SynthesizerTest, CreationChecksThePermissionWithThePromptAndMakesAnEventSource) {
  sim::set_accessibility_trusted(false);
  auto untrusted = Synthesizer::create();
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error(), "the application does not have the permission to simulate input");
  EXPECT_EQ(sim::accessibility_prompt_count(), 1);

  sim::set_accessibility_trusted(true);
  sim::set_event_source_creation_fails(true);
  auto no_source = Synthesizer::create();
  ASSERT_FALSE(no_source.ok());
  EXPECT_EQ(no_source.error(), "no connection could be established: (failed creating event source)");

  sim::set_event_source_creation_fails(false);
  auto s = make();
  // These are the flags of a fresh synthesizer with nothing held, and creating it posts no event.
  EXPECT_EQ(s->flags(), 0x20000100u);
  EXPECT_TRUE(sim::posted_events().empty());
}

TEST_F(SynthesizerTest, CommandAddsItsFlagBitsWhileHeldAndDiscardReleasesHeldKeys) {
  {
    // The synthesizer lives only in this block, so its discard runs before the sleep total and the
    // events are checked.
    auto s = make();
    ASSERT_TRUE(s->press(Key::command()).ok());
    ASSERT_TRUE(s->click(Key::character(u"v")).ok());
    ASSERT_TRUE(s->click(Key::backspace()).ok());
    ASSERT_TRUE(s->click(Key::tab()).ok());
    ASSERT_TRUE(s->press(Key::backspace()).ok());
  }
  // Ten events posted at one instant: the discard sleeps 200 ms.
  EXPECT_EQ(platform::sim::total_slept(), std::chrono::milliseconds(200));
  // While Command is held, every event carries 0x20100108, which is the base 0x20000100 with
  // 0x00100008 added. The final Command key-up goes back to the base flags.
  auto e = events();
  const std::vector<std::tuple<uint16_t, bool, uint64_t>> expected = {
      {55, true, 0x20100108}, {9, true, 0x20100108},  {9, false, 0x20100108},
      {51, true, 0x20100108}, {51, false, 0x20100108}, {48, true, 0x20100108},
      {48, false, 0x20100108}, {51, true, 0x20100108},
      // Discard lets the held keys go, the latest first.
      {51, false, 0x20100108}, {55, false, 0x20000100}};
  ASSERT_EQ(e.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(e[i].key_code, std::get<0>(expected[i])) << i;
    EXPECT_EQ(e[i].key_down, std::get<1>(expected[i])) << i;
    EXPECT_EQ(e[i].flags, std::get<2>(expected[i])) << i;
  }
}

// The filter picks which key events fail to be created. Pressing and releasing each have their own
// error text, and typing, which posts key-code-0 events, has a third.
TEST_F(SynthesizerTest, KeyEventCreationFailuresHaveTheirOwnTexts) {
  auto s = make();
  sim::set_keyboard_event_creation_filter([](uint16_t code, bool down) { return code == 51 && down; });
  EXPECT_EQ(s->click(Key::backspace()).error(),
            "simulating input failed: (failed creating event to press the key)");
  sim::set_keyboard_event_creation_filter([](uint16_t code, bool down) { return code == 51 && !down; });
  EXPECT_EQ(s->click(Key::backspace()).error(),
            "simulating input failed: (failed creating event to release the key)");
  sim::set_keyboard_event_creation_filter([](uint16_t code, bool) { return code == 0; });
  EXPECT_EQ(s->type_text("hi").error(),
            "simulating input failed: (failed creating event to enter the text)");
}

// Converts UTF-32 to UTF-16 to match the events' strings. For example, U+1F600 minus 0x10000 is
// 0xF600, which gives a high unit of 0xD800+0x3D=0xD83D and a low unit of 0xDC00+0x200=0xDE00.
std::u16string u16(std::u32string_view s) {
  std::u16string out;
  for (char32_t c : s) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

// Twenty is counted in code points, so the emoji takes one place although it is two UTF-16 units.
// A line break that begins a chunk goes out alone after U+200B, which the field keeps. A break
// inside a chunk stays in that chunk, tabs become key-48 presses, and the two-tab case still ends
// with an empty code-0 event.
TEST_F(SynthesizerTest, TypingCutsTwentyCharacterChunksAndSendsLeadingBreaksOnTheirOwn) {
  struct Case {
    std::string text;
    // Per event: key code and its string ("" for key events without one).
    std::vector<std::pair<uint16_t, std::u32string>> events;
    std::string field;
  };
  const std::string twenty = "abcdefghijklmnopqrst";
  const std::vector<Case> cases = {
      {twenty + twenty + "uvwxy",
       {{0, U"abcdefghijklmnopqrst"}, {0, U"abcdefghijklmnopqrst"}, {0, U"uvwxy"}},
       twenty + twenty + "uvwxy"},
      {"\nab\ncd", {{0, U"\u200B\n"}, {0, U"ab\ncd"}}, "\u200B\nab\ncd"},
      {"\t\t", {{48, U""}, {48, U""}, {0, U""}}, "\t\t"},
      {"\r\n\tx", {{0, U"\u200B\r"}, {0, U"\u200B\n"}, {48, U""}, {0, U"x"}}, "\u200B\r\u200B\n\tx"},
      // A character outside the BMP is one of the twenty; the second chunk
      // starts with a line feed.
      {"\U0001F600bcdefghijklmnopqrst\nz",
       {{0, U"\U0001F600bcdefghijklmnopqrst"}, {0, U"\u200B\n"}, {0, U"z"}},
       "\U0001F600bcdefghijklmnopqrst\u200B\nz"},
      {"", {}, ""},
  };
  // Each case starts with no posted events, a reopened empty field and a new synthesizer, so no
  // case sees another's output.
  for (const auto& c : cases) {
    sim::clear_posted_events();
    sim::open_text_field(kApp);
    auto s = make();
    ASSERT_TRUE(s->type_text(c.text).ok());
    std::vector<std::pair<uint16_t, std::u16string>> got;
    for (const auto& e : events()) {
      if (!e.key_down) continue;  // the Tab key's key-up
      got.emplace_back(e.key_code, e.unicode_string);
      // Events that carry text must have no modifier flags, unlike the 0x20000100 a fresh
      // synthesizer reports.
      if (e.key_code == 0) EXPECT_EQ(e.flags, 0u);
    }
    std::vector<std::pair<uint16_t, std::u16string>> want;
    for (const auto& [code, text] : c.events) want.emplace_back(code, u16(text));
    EXPECT_EQ(got, want) << c.text;
    EXPECT_EQ(sim::text_field_contents(kApp), c.field) << c.text;
  }
}

TEST_F(SynthesizerTest, BackspacesEditTheFocusedField) {
  // "hello wörld" is eleven characters. Five backspaces remove "wörld", with ö counting once
  // although it is two UTF-8 bytes, which leaves "hello " for the typed text.
  sim::open_text_field(kApp, "hello wörld");
  auto s = make();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(s->click(Key::backspace()).ok());
  ASSERT_TRUE(s->type_text("there").ok());
  EXPECT_EQ(sim::text_field_contents(kApp), "hello there");
}

TEST_F(SynthesizerTest, LayoutLookupFindsTheLastMatchingKeyWithOrWithoutShift) {
  // "v" and "V" share key 9, and "!" gives 18, so a match made with Shift counts. A character no
  // key types gives nullopt, while key_code_for_character falls back to 0.
  EXPECT_EQ(keyboard::find_key_code(u"v"), 9);
  EXPECT_EQ(keyboard::find_key_code(u"V"), 9);
  EXPECT_EQ(keyboard::find_key_code(u"1"), 83);  // the keypad's 1 comes after the top row's
  EXPECT_EQ(keyboard::find_key_code(u"!"), 18);
  EXPECT_EQ(keyboard::find_key_code(u"\u00e9"), std::nullopt);
  EXPECT_EQ(keyboard::key_code_for_character(u"\u00e9"), 0);

  // Dvorak moves v to key 47, and the answer stays 47 when the current input source has no layout
  // data of its own.
  sim::set_keyboard_layout(sim::KeyboardLayout::Dvorak);
  EXPECT_EQ(keyboard::find_key_code(u"v"), 47);
  sim::set_current_input_source_has_layout_data(false);  // an input method
  EXPECT_EQ(keyboard::find_key_code(u"v"), 47);

  // No key of a Cyrillic layout types "v": the ASCII-capable layout's key.
  sim::set_keyboard_layout(sim::KeyboardLayout::Russian);
  EXPECT_EQ(keyboard::find_key_code(u"v"), std::nullopt);
  EXPECT_EQ(keyboard::find_key_code(u"\u043c"), 9);
  EXPECT_EQ(keyboard::key_code_for_character(u"v"), 9);
}

// Each event adds 20 ms to what is still owed after the time since the previous event is
// subtracted. Events at 0, 0 and 5 owe 40 at 0, then 40-5+20=55 at 5, and 55-25=30 at 30. At 100
// the old debt is gone, so only 20 is owed, and nothing is left by 200.
TEST(SettleWait, OwesTwentyMillisecondsPerEventLessTheTimeSinceTheLastOne) {
  using std::chrono::milliseconds;
  keyboard::SettleWait w;
  keyboard::Instant t0{};
  EXPECT_EQ(w.remaining(t0), milliseconds(0));
  w.on_event(t0);
  w.on_event(t0);
  w.on_event(t0 + milliseconds(5));
  EXPECT_EQ(w.remaining(t0 + milliseconds(5)), milliseconds(55));
  EXPECT_EQ(w.remaining(t0 + milliseconds(30)), milliseconds(30));
  w.on_event(t0 + milliseconds(100));  // long after: the old wait has passed
  EXPECT_EQ(w.remaining(t0 + milliseconds(100)), milliseconds(20));
  EXPECT_EQ(w.remaining(t0 + milliseconds(200)), milliseconds(0));
}

}  // namespace
