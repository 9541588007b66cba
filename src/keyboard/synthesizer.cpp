/*
 * Turns keys and text into keyboard events posted through one private event source. Key presses
 * and releases go through key_event, which keeps the Command flag bits and the list of held key
 * codes in step with what was posted. Text goes as events that carry a string and flags 0. Every
 * post feeds the settle account, which the destructor sleeps off after releasing whatever is still
 * held.
 */
#include "keyboard/synthesizer.h"

#include <algorithm>

#include "common/utf.h"
#include "keyboard/layout_lookup.h"
#include "platform/keyboard_events.h"

namespace keyboard {

namespace {

bool starts_on_its_own(char32_t c) { return c == U'\t' || c == U'\n' || c == U'\r'; }

}  // namespace

common::Result<std::unique_ptr<Synthesizer>> Synthesizer::create() {
  if (!platform::ax_is_process_trusted_with_options(/*prompt=*/true)) {
    return common::err(kNoPermissionText);
  }
  // The private state keeps our keys apart from the modifiers the user
  // physically holds.
  auto source = platform::event_source_create(platform::kEventSourceStatePrivate);
  if (!source) return common::err(kNoEventSourceText);
  return std::unique_ptr<Synthesizer>(new Synthesizer(std::move(source)));
}

Synthesizer::Synthesizer(std::unique_ptr<platform::EventSource> source) : source_(std::move(source)) {}

Synthesizer::~Synthesizer() {
  // Keys still held go up first; a failure there changes nothing.
  std::vector<uint16_t> held = held_;
  for (auto it = held.rbegin(); it != held.rend(); ++it) (void)key_event(*it, false);
  Duration wait = settle_.remaining(now());
  if (wait > Duration::zero()) sleep_for(wait);
}

uint16_t Synthesizer::key_code(const Key& key) const {
  switch (key.kind) {
    case Key::Kind::Backspace: return kBackspaceKeyCode;
    case Key::Kind::Command: return kCommandKeyCode;
    case Key::Kind::Tab: return kTabKeyCode;
    case Key::Kind::Character: break;
  }
  return key_code_for_character(key.text);
}

void Synthesizer::post(platform::KeyboardEvent& event) {
  platform::event_post(platform::kHidEventTap, event);
  settle_.on_event(now());
}

common::Status Synthesizer::key_event(uint16_t code, bool down) {
  // The flag word changes before the event is built. So the Command key-down event already carries
  // the Command bits, and its key-up no longer does.
  if (code == kCommandKeyCode) {
    if (down) {
      flags_ |= kCommandFlags;
    } else {
      flags_ &= ~kCommandFlags;
    }
  }
  auto event = platform::event_create_keyboard_event(source_.get(), code, down);
  if (!event) return common::err(down ? kPressFailedText : kReleaseFailedText);
  platform::event_set_integer_value_field(*event, platform::kEventSourceUserDataField, kEventUserData);
  platform::event_set_flags(*event, flags_);
  post(*event);
  if (down) {
    // A code is listed once even if pressed twice, and a single release removes it.
    if (std::find(held_.begin(), held_.end(), code) == held_.end()) held_.push_back(code);
  } else {
    held_.erase(std::remove(held_.begin(), held_.end(), code), held_.end());
  }
  return {};
}

common::Status Synthesizer::click(const Key& key) {
  uint16_t code = key_code(key);
  // The key-up is sent only when the key-down succeeded.
  if (auto down = key_event(code, true); !down) return down;
  return key_event(code, false);
}

common::Status Synthesizer::press(const Key& key) { return key_event(key_code(key), true); }

common::Status Synthesizer::release(const Key& key) { return key_event(key_code(key), false); }

// One text event: key code 0, flags 0, the user data, and `text` as its string.
common::Status Synthesizer::post_text(std::u32string_view text) {
  auto event = platform::event_create_keyboard_event(source_.get(), 0, true);
  if (!event) return common::err(kEnterTextFailedText);
  platform::event_keyboard_set_unicode_string(*event, common::scalars_to_utf16(text));
  platform::event_set_integer_value_field(*event, platform::kEventSourceUserDataField, kEventUserData);
  platform::event_set_flags(*event, 0);
  post(*event);
  return {};
}

common::Status Synthesizer::type_text(std::string_view utf8) {
  const std::u32string text = common::utf8_to_scalars(utf8);
  // Example: 45 characters give chunks starting at 0, 20 and 40, of 20, 20 and 5 characters.
  for (size_t start = 0; start < text.size(); start += kTypeChunkLength) {
    std::u32string_view chunk = std::u32string_view(text).substr(start, kTypeChunkLength);
    auto event = platform::event_create_keyboard_event(source_.get(), 0, true);
    if (!event) return common::err(kEnterTextFailedText);
    // Some applications drop an event whose whole string is a line break, so
    // leading breaks travel behind a zero width space; a leading tab is a key.
    size_t rest = 0;
    // Only breaks at the chunk's start are split off; breaks later in the chunk stay in its
    // string. For a chunk starting with a line feed, a tab and then ab, the line feed goes as a
    // zero width space plus line feed, the tab as a Tab click, and ab as the chunk's own event.
    while (rest < chunk.size() && starts_on_its_own(chunk[rest])) {
      common::Status sent = chunk[rest] == U'\t'
                                ? click(Key::tab())
                                : post_text(std::u32string{U'\u200B', chunk[rest]});
      if (!sent) return sent;
      ++rest;
    }
    // A chunk made only of such characters still posts its event, with an empty string.
    platform::event_keyboard_set_unicode_string(*event, common::scalars_to_utf16(chunk.substr(rest)));
    platform::event_set_integer_value_field(*event, platform::kEventSourceUserDataField, kEventUserData);
    platform::event_set_flags(*event, 0);
    post(*event);
  }
  return {};
}

}  // namespace keyboard
