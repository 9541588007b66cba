/*
 * Simulates keyboard layouts and key translation. A US table is filled by key code, and Dvorak and
 * Russian are derived from it by remapping the US main-block keys. LayoutState holds the current
 * table, the shared US one and a flag for whether the current source carries layout data. The TIS
 * copy functions take the lock and snapshot the current state into a new InputSource. Callers then
 * get that source's table through tis_get_unicode_key_layout_data and pass it to uc_key_translate,
 * which reads the immutable table without locking.
 */
#include "platform/text_input.h"

#include <array>
#include <mutex>

#include "platform/desktop_control.h"

namespace platform {

// 128 entries cover key codes 0..127; a zero pair means the key types nothing.
struct KeyboardLayoutData {
  // For each virtual key code: the output without and with Shift (0: none).
  std::array<std::pair<char16_t, char16_t>, 128> keys{};
};

namespace {

KeyboardLayoutData make_us() {
  KeyboardLayoutData l;
  auto set = [&](uint16_t code, char16_t plain, char16_t shifted) { l.keys[code] = {plain, shifted}; };
  // Subtracting 32 gives the ASCII capital, e.g. 'a' (0x61) becomes 'A' (0x41).
  const char* letters = "asdfhgzxcv";  // key codes 0..9
  for (uint16_t i = 0; i < 10; ++i) set(i, letters[i], letters[i] - 32);
  set(10, u'\u00a7', u'\u00b1');
  const char* row = "bqweryt";  // 11..17
  for (uint16_t i = 0; i < 7; ++i) set(11 + i, row[i], row[i] - 32);
  // Listed in key-code order, not digit order: index 4 goes to code 22 ('6') and index 5 to code
  // 23 ('5').
  const std::pair<char, char> symbols[] = {{'1', '!'}, {'2', '@'}, {'3', '#'}, {'4', '$'}, {'6', '^'},
                                           {'5', '%'}, {'=', '+'}, {'9', '('}, {'7', '&'}, {'-', '_'},
                                           {'8', '*'}, {'0', ')'}, {']', '}'}};  // 18..30
  for (uint16_t i = 0; i < 13; ++i) set(18 + i, symbols[i].first, symbols[i].second);
  set(31, 'o', 'O');
  set(32, 'u', 'U');
  set(33, '[', '{');
  set(34, 'i', 'I');
  set(35, 'p', 'P');
  set(36, '\r', '\r');
  set(37, 'l', 'L');
  set(38, 'j', 'J');
  set(39, '\'', '"');
  set(40, 'k', 'K');
  set(41, ';', ':');
  set(42, '\\', '|');
  set(43, ',', '<');
  set(44, '/', '?');
  set(45, 'n', 'N');
  set(46, 'm', 'M');
  set(47, '.', '>');
  set(48, '\t', '\t');
  set(49, ' ', ' ');
  set(50, '`', '~');
  set(51, 0x08, 0x08);
  set(53, 0x1b, 0x1b);
  // The numeric keypad repeats digits and operators on higher key codes.
  set(65, '.', '.');
  set(67, '*', '*');
  set(69, '+', '+');
  set(75, '/', '/');
  set(76, 0x03, 0x03);
  set(78, '-', '-');
  set(81, '=', '=');
  const char keypad[] = "01234567";  // 82..89
  for (uint16_t i = 0; i < 8; ++i) set(82 + i, keypad[i], keypad[i]);
  set(91, '8', '8');
  set(92, '9', '9');
  return l;
}

// Linear search that returns the first match in key-code order. For example, '/' is typed by code
// 44 and by keypad code 75, and code 44 wins, giving '?'. A character that no key types comes back
// unchanged.
char16_t us_shifted(const KeyboardLayoutData& us, char16_t plain) {
  for (const auto& [p, s] : us.keys) {
    if (p == plain) return s;
  }
  return plain;
}

// Remaps the keys of the US layout: each key whose US output is `from[i]`
// produces `to[i]` (its shifted form taken from the US key that types it).
KeyboardLayoutData remap_us(const char16_t* from, const char16_t* to, bool cyrillic) {
  // Matching against the untouched US table keeps a key changed by an earlier pair from matching
  // again. For example, in Dvorak, US 'q' becomes '\'' and the later "'" pair moves only key 39,
  // not key 12.
  KeyboardLayoutData us = make_us();
  KeyboardLayoutData l = us;
  for (size_t i = 0; from[i] != 0; ++i) {
    // Only the main block moves; the keypad keeps its digits and signs.
    for (size_t code = 0; code < 51; ++code) {
      auto& key = l.keys[code];
      auto us_key = us.keys[code];
      if (us_key.first != from[i]) continue;
      // Examples: Russian U+0430 gets U+0410 as its shifted form; Dvorak ',' gets '<' from the US
      // comma key.
      char16_t shifted = cyrillic ? static_cast<char16_t>(to[i] - 0x20) : us_shifted(us, to[i]);
      key = {to[i], shifted};
    }
  }
  return l;
}

// The two strings pair up by position, e.g. US 'q' types '\''. The loop stops at the terminator of
// `from`.
KeyboardLayoutData make_dvorak() {
  return remap_us(u"qwertyuiop[]asdfghjkl;'zxcvbnm,./-=", u"',.pyfgcrl/=aoeuidhtns-;qjkxbmwvz[]",
                  false);
}

KeyboardLayoutData make_russian() {
  // Only the letter keys change; Cyrillic capitals lie 0x20 below.
  return remap_us(u"f,dultpbqrkvyjghcneawxiosm'.z;[]",
                  u"\u0430\u0431\u0432\u0433\u0434\u0435\u0437\u0438\u0439\u043a\u043b\u043c\u043d"
                  u"\u043e\u043f\u0440\u0441\u0442\u0443\u0444\u0446\u0447\u0448\u0449\u044b\u044c"
                  u"\u044d\u044e\u044f\u0436\u0445\u044a",
                  true);
}

// `us` is shared and never rebuilt, and `current` points either to it or to a freshly built table.
// The flag matters only to tis_copy_current_keyboard_input_source.
struct LayoutState {
  std::mutex m;
  std::shared_ptr<const KeyboardLayoutData> us = std::make_shared<KeyboardLayoutData>(make_us());
  std::shared_ptr<const KeyboardLayoutData> current = us;
  bool current_source_has_layout = true;
};

LayoutState& state() {
  static LayoutState s;
  return s;
}

}  // namespace

// With the flag cleared, the source carries no layout data, as an input method would.
std::shared_ptr<const InputSource> tis_copy_current_keyboard_input_source() {
  auto& s = state();
  std::lock_guard lk(s.m);
  auto source = std::make_shared<InputSource>();
  if (s.current_source_has_layout) source->unicode_key_layout_data = s.current;
  return source;
}

// Unlike the plain input source, this one always carries the current table, whatever the flag
// says.
std::shared_ptr<const InputSource> tis_copy_current_keyboard_layout_input_source() {
  auto& s = state();
  std::lock_guard lk(s.m);
  auto source = std::make_shared<InputSource>();
  source->unicode_key_layout_data = s.current;
  return source;
}

// Scans only the unshifted outputs. One unit above 0x7f anywhere in the table makes the function
// hand out the shared US table instead.
std::shared_ptr<const InputSource> tis_copy_current_ascii_capable_keyboard_layout_input_source() {
  auto& s = state();
  std::lock_guard lk(s.m);
  auto source = std::make_shared<InputSource>();
  bool ascii = true;
  for (const auto& [plain, shifted] : s.current->keys) {
    if (plain > 0x7f) ascii = false;
  }
  source->unicode_key_layout_data = ascii ? s.current : s.us;
  return source;
}

// The pointer stays valid only while `source`, which owns the table, is alive.
const KeyboardLayoutData* tis_get_unicode_key_layout_data(const InputSource& source) {
  return source.unicode_key_layout_data.get();
}

uint8_t lm_get_kbd_type() { return 40; }  // an ANSI keyboard

OSStatus uc_key_translate(const KeyboardLayoutData* layout, uint16_t key_code, uint16_t key_action,
                          uint32_t modifier_key_state, uint32_t keyboard_type,
                          uint32_t key_translate_options, uint32_t* dead_key_state,
                          size_t max_length, size_t* actual_length, char16_t* out) {
  // Cleared first so that every error return reports zero units.
  if (actual_length) *actual_length = 0;
  // Any code of 128 or more is rejected.
  if (layout == nullptr || key_code >= layout->keys.size() || actual_length == nullptr) {
    return kParamErr;
  }
  const auto& [plain, shifted] = layout->keys[key_code];
  // Example: code 0 with state 0x2 gives 'A'; with state 0 it gives 'a'.
  char16_t unit = (modifier_key_state & 0x2) ? shifted : plain;
  // Checked before `out`, so a key with no output succeeds even with a null or zero-length buffer.
  if (unit == 0) return kNoErr;
  if (max_length < 1 || out == nullptr) return kParamErr;
  out[0] = unit;
  *actual_length = 1;
  if (dead_key_state) *dead_key_state = 0;
  return kNoErr;
}

namespace sim {

void set_keyboard_layout(KeyboardLayout layout) {
  auto& s = state();
  std::lock_guard lk(s.m);
  switch (layout) {
    case KeyboardLayout::Us: s.current = s.us; break;
    // Built anew on each call; sources copied earlier keep their old table alive through their
    // shared_ptr.
    case KeyboardLayout::Dvorak: s.current = std::make_shared<KeyboardLayoutData>(make_dvorak()); break;
    case KeyboardLayout::Russian: s.current = std::make_shared<KeyboardLayoutData>(make_russian()); break;
  }
}

void set_current_input_source_has_layout_data(bool has) {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.current_source_has_layout = has;
}

// Restores the shared US table and turns the layout-data flag back on.
void reset_keyboard_layout() {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.current = s.us;
  s.current_source_has_layout = true;
}

}  // namespace sim

}  // namespace platform
