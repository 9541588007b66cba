#include "platform/text_field.h"

#include <map>
#include <mutex>
#include <optional>

#include "common/utf.h"
#include "platform/desktop_control.h"
#include "platform/pasteboard.h"
#include "platform/running_apps.h"
#include "platform/text_input.h"

namespace platform {

namespace {

struct FieldState {
  std::mutex m;
  std::map<pid_t, std::u32string> fields;
};

FieldState& state() {
  static FieldState s;
  return s;
}

// What `key_code` types in `source`'s layout (Shift or not); 0 for nothing.
char32_t layout_char(const InputSource& source, uint16_t key_code, bool shift) {
  char16_t unit = 0;
  size_t length = 0;
  uint32_t dead = 0;
  OSStatus status = uc_key_translate(tis_get_unicode_key_layout_data(source), key_code,
                                     kUCKeyActionDisplay, shift ? 0x2 : 0, lm_get_kbd_type(),
                                     kUCKeyTranslateNoDeadKeysMask, &dead, 1, &length, &unit);
  return status == kNoErr && length == 1 ? unit : 0;
}

// Command shortcuts follow the layout's own letters, or those of the
// ASCII-capable layout when the current one types no Latin letters.
char32_t shortcut_char(uint16_t key_code) {
  char32_t c = layout_char(*tis_copy_current_keyboard_layout_input_source(), key_code, false);
  if (c > 0x7f) c = layout_char(*tis_copy_current_ascii_capable_keyboard_layout_input_source(), key_code, false);
  return c;
}

}  // namespace

void deliver_to_focused_text_field(const KeyboardEvent& event) {
  if (!event.key_down) return;
  // Work out the edit before taking the field lock: the paste reads the
  // pasteboard and the layout, which have locks of their own.
  enum class Edit { None, Insert, DeleteBackward } edit = Edit::None;
  std::u32string insert;
  if (event.flags & kEventFlagMaskCommand) {
    if (shortcut_char(event.key_code) == U'v') {
      if (auto text = sim::pasteboard_text()) {
        edit = Edit::Insert;
        insert = common::utf8_to_scalars(*text);
      }
    }
  } else if (event.has_unicode_string) {
    edit = Edit::Insert;
    insert = common::utf16_to_scalars(event.unicode_string);
  } else if (event.key_code == 51) {
    edit = Edit::DeleteBackward;
  } else {
    bool shift = (event.flags & kEventFlagMaskShift) != 0;
    char32_t c = layout_char(*tis_copy_current_keyboard_layout_input_source(), event.key_code, shift);
    if (c == U'\r') c = U'\n';
    if (c == U'\t' || c == U'\n' || c >= 0x20) {
      edit = Edit::Insert;
      insert.assign(1, c);
    }
  }

  // Keys go to the frontmost application.
  auto frontmost = frontmost_application();
  if (!frontmost) return;
  const pid_t pid = frontmost->process_identifier();
  auto& s = state();
  std::lock_guard lk(s.m);
  auto field = s.fields.find(pid);
  if (field == s.fields.end()) return;
  if (edit == Edit::Insert) {
    field->second += insert;
  } else if (edit == Edit::DeleteBackward && !field->second.empty()) {
    field->second.pop_back();
  }
}

namespace sim {

void open_text_field(pid_t pid, const std::string& contents) {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.fields[pid] = common::utf8_to_scalars(contents);
}

std::optional<std::string> text_field_contents(pid_t pid) {
  auto& s = state();
  std::lock_guard lk(s.m);
  auto field = s.fields.find(pid);
  if (field == s.fields.end()) return std::nullopt;
  return common::scalars_to_utf8(field->second);
}

void reset_text_fields() {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.fields.clear();
}

}  // namespace sim

}  // namespace platform
