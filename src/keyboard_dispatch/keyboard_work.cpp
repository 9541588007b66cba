/*
 * Runs the two keystroke sequences the dictation output needs, each on a synthesiser created for
 * that call. Each failure becomes a paste error text whose prefix names the step that failed.
 */
#include "keyboard_dispatch/keyboard_work.h"

#include "dictation_output/errors.h"
#include "keyboard/synthesizer.h"

namespace keyboard_dispatch {

using dictation_output::kind_err;
using keyboard::Key;

common::Status synthesize_text_on_keyboard_thread(std::string_view text, uint32_t backspaces) {
  auto created = keyboard::Synthesizer::create();
  if (!created) return common::err(kind_err("paste", "keyboard init failed: " + created.error()));
  // The synthesiser is discarded (held keys released, settle wait slept) when
  // it goes out of scope, on every path.
  std::unique_ptr<keyboard::Synthesizer> synth = std::move(created).value();
  // Backspaces go first, so they remove earlier text before the new text is typed. An empty text
  // sends only the Backspaces.
  for (uint32_t i = 0; i < backspaces; ++i) {
    if (auto clicked = synth->click(Key::backspace()); !clicked) {
      return common::err(kind_err("paste", "backspace failed: " + clicked.error()));
    }
  }
  if (!text.empty()) {
    if (auto typed = synth->type_text(text); !typed) {
      return common::err(kind_err("paste", "type failed: " + typed.error()));
    }
  }
  return {};
}

common::Status synthesize_paste_on_keyboard_thread() {
  auto created = keyboard::Synthesizer::create();
  if (!created) return common::err(kind_err("paste", "keyboard init failed: " + created.error()));
  std::unique_ptr<keyboard::Synthesizer> synth = std::move(created).value();
  if (auto pressed = synth->press(Key::command()); !pressed) {
    return common::err(kind_err("paste", "modifier press failed: " + pressed.error()));
  }
  common::Status v = synth->click(Key::character(u"v"));
  // The release is tried whatever the v click returned. A v failure is reported ahead of a release
  // failure.
  common::Status released = synth->release(Key::command());
  if (!v) return common::err(kind_err("paste", "paste key failed: " + v.error()));
  if (!released) return common::err(kind_err("paste", "modifier release failed: " + released.error()));
  return {};
}

}  // namespace keyboard_dispatch
