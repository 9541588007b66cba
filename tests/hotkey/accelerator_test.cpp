// The accelerator syntax: names, modifier words, trimming and the three errors.

#include "hotkey/accelerator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace hotkey {
namespace {

// Tail of the unrecognised-key message, appended after the quoted offending token.
const std::string kUnrecognisedTail =
    "\" as a valid key for hotkey, if you feel like it should be, please report this to " +
    std::string(kReportAddress);

std::string unrecognised(const std::string& token) {
  return "Couldn't recognize \"" + token + kUnrecognisedTail;
}
std::string bad_format(const std::string& text) {
  return "Invalid hotkey format: \"" + text +
         "\", an hotkey should have the modifiers first and only one main key, for example: "
         "\"Shift + Alt + K\"";
}
// Unlike the other two messages, this one carries the whole input unquoted.
std::string empty_token(const std::string& text) {
  return "Found empty token while parsing hotkey: " + text;
}

// There are 193 distinct names for 117 distinct codes, so several spellings share one key;
// kKeyCount must equal the number of distinct codes.
TEST(KeyTable, Has193NamesFor117Keys) {
  std::set<std::string_view> names;
  std::set<Code> keys;
  for (const KeyName& n : all_key_names()) {
    names.insert(n.name);
    keys.insert(n.code);
  }
  EXPECT_EQ(all_key_names().size(), 193u);
  EXPECT_EQ(names.size(), 193u);
  EXPECT_EQ(keys.size(), 117u);
  EXPECT_EQ(static_cast<int>(keys.size()), kKeyCount);
}

// Every name parses, in any case, behind a modifier, to its own key; and the
// Carbon key codes of distinct Carbon keys are distinct, except that Print
// Screen sits where Apple keyboards have F13 (it sends F13's code).
TEST(KeyTable, EveryNameParsesToItsKey) {
  // Codes are collected per distinct key; carbon_keys skips further names of a key already seen,
  // so aliases do not trip the duplicate check.
  std::set<uint32_t> carbon_codes;
  std::set<Code> carbon_keys;
  for (const KeyName& n : all_key_names()) {
    std::string lower;
    for (char c : n.name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Each name is tried as written after "Cmd+", and lower-cased with spaces around the plus, to
    // show that parsing ignores case and trims tokens.
    for (const std::string& text : {"Cmd+" + std::string(n.name), "ctrl + " + lower}) {
      auto hk = parse_accelerator(text);
      ASSERT_TRUE(hk.ok()) << text << ": " << hk.error();
      EXPECT_EQ(hk->key, n.code) << text;
    }
    if (code_name(n.code) == "PrintScreen") continue;
    // Keys without a Carbon key code are skipped.
    if (auto code = carbon_key_code(n.code); code && carbon_keys.insert(n.code).second) {
      EXPECT_TRUE(carbon_codes.insert(*code).second) << n.name << " shares key code " << *code;
    }
  }
}

// key_path tells how a key can be registered: through Carbon, through the media-key tap, or not at
// all (kNone, which the registry refuses).
TEST(KeyTable, W3CNamesAndPlatformPaths) {
  struct Case {
    const char* name;
    const char* w3c;
    KeyPath path;
  } cases[] = {
      {"A", "KeyA", KeyPath::kCarbon},          {"DIGIT7", "Digit7", KeyPath::kCarbon},
      {"NUM4", "Numpad4", KeyPath::kCarbon},    {"`", "Backquote", KeyPath::kCarbon},
      {"F20", "F20", KeyPath::kCarbon},         {"F21", "F21", KeyPath::kNone},
      {"F24", "F24", KeyPath::kNone},           {"SCROLLLOCK", "ScrollLock", KeyPath::kNone},
      {"PAUSEBREAK", "Pause", KeyPath::kNone},  {"MEDIASTOP", "MediaStop", KeyPath::kNone},
      {"MEDIAPLAY", "MediaPlay", KeyPath::kNone}, {"MEDIAPAUSE", "MediaPause", KeyPath::kNone},
      {"MEDIAPLAYPAUSE", "MediaPlayPause", KeyPath::kMediaTap},
      {"MEDIATRACKNEXT", "MediaTrackNext", KeyPath::kMediaTap},
      {"MEDIATRACKPREV", "MediaTrackPrevious", KeyPath::kMediaTap},
      {"VOLUMEUP", "AudioVolumeUp", KeyPath::kCarbon}, {"NUMPLUS", "NumpadAdd", KeyPath::kCarbon},
      {"PRINTSCREEN", "PrintScreen", KeyPath::kCarbon}, {"INSERT", "Insert", KeyPath::kCarbon},
  };
  for (const Case& c : cases) {
    auto code = key_by_name(c.name);
    ASSERT_TRUE(code) << c.name;
    EXPECT_EQ(code_name(*code), c.w3c);
    EXPECT_EQ(key_path(*code), c.path) << c.name;
  }
}

TEST(Accelerator, SameHotKeyWhateverTheSpelling) {
  auto a = parse_accelerator("cmd + shift + k");
  auto b = parse_accelerator("Command+Shift+K");
  auto c = parse_accelerator("SHIFT+CMD+KeyK");
  // Leading tab, no-break space and ideographic space are trimmed, the repeated shift collapses
  // into one flag, and super means command.
  auto d = parse_accelerator("\t super \u00a0+shift+shift+ k\u3000");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok() && d.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
  EXPECT_EQ(*a, *d);
  EXPECT_EQ(a->mods, kCommand | kShift);
  // The id depends on both modifiers and key, so changing either one changes it.
  EXPECT_NE(parse_accelerator("Cmd+K")->id, a->id);
  EXPECT_NE(parse_accelerator("Cmd+Shift+J")->id, a->id);
}

TEST(Accelerator, ModifierWords) {
  struct Case {
    const char* text;
    Modifiers mods;
  } cases[] = {
      {"Option+A", kOption},          {"alt+A", kOption},
      {"Control+A", kControl},        {"CTRL+A", kControl},
      {"Shift+A", kShift},            {"Command+A", kCommand},
      {"cmd+A", kCommand},            {"Super+A", kCommand},
      {"CommandOrControl+A", kCommand}, {"CommandOrCtrl+A", kCommand},
      {"CmdOrCtrl+A", kCommand},      {"cmdorcontrol+A", kCommand},
      {"Alt+Ctrl+Shift+Cmd+A", kOption | kControl | kShift | kCommand},
      // Unicode upper-casing: the long s upper-cases to S.
      {"\u017Fhift+A", kShift},
  };
  for (const Case& c : cases) {
    auto hk = parse_accelerator(c.text);
    ASSERT_TRUE(hk.ok()) << c.text << ": " << hk.error();
    EXPECT_EQ(hk->mods, c.mods) << c.text;
  }
}

// A lone token is looked up without trimming, so " K" fails with the space kept inside the quotes,
// whereas tokens around a plus are trimmed.
TEST(Accelerator, SingleKeyHasNoModifierAndIsNotTrimmed) {
  auto k = parse_accelerator("k");
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(k->mods, 0);
  EXPECT_EQ(code_name(k->key), "KeyK");
  auto spaced = parse_accelerator(" K");
  ASSERT_FALSE(spaced.ok());
  EXPECT_EQ(spaced.error(), unrecognised(" K"));
}

// Input without a plus is looked up whole as a key. A modifier after the key, or a missing main
// key, gives the format error. A token that is empty after trimming gives the empty-token error.
// Unknown tokens are quoted in their trimmed form.
TEST(Accelerator, Errors) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", unrecognised("")},
      {"Cmd", unrecognised("Cmd")},
      {"Cmd+K+Shift", bad_format("Cmd+K+Shift")},
      {"K+Cmd", bad_format("K+Cmd")},
      {"Cmd+Shift", bad_format("Cmd+Shift")},
      {"Cmd+", empty_token("Cmd+")},
      {"Cmd++", empty_token("Cmd++")},
      {"+", empty_token("+")},
      {"Cmd+K+ ", empty_token("Cmd+K+ ")},
      {"Cmd+ Plus ", unrecognised("Plus")},
      {"Cmd+ kéy ", unrecognised("kéy")},
      {"Cmd+!", unrecognised("!")},
      {"Cmd+F25", unrecognised("F25")},
      {"Cmd+NUMPAD", unrecognised("NUMPAD")},
      {"Ctrl+KeyAA", unrecognised("KeyAA")},
  };
  for (const Case& c : cases) {
    auto hk = parse_accelerator(c.text);
    ASSERT_FALSE(hk.ok()) << c.text;
    EXPECT_EQ(hk.error(), c.error) << c.text;
  }
}

// Modifiers are rendered in Shift | Command order whatever the input order, and the id matches the
// one from the other spelling.
TEST(Accelerator, DebugRendering) {
  EXPECT_EQ(debug_string(*parse_accelerator("shift+cmd+k")),
            "HotKey { mods: Shift | Command, key: KeyK, id: " +
                std::to_string(parse_accelerator("Cmd+Shift+K")->id) + " }");
}

}  // namespace
}  // namespace hotkey
