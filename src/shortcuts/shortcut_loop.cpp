/*
 * Runs the bridge's shortcut loop on the main thread. Each pass lets the run loop and queued
 * Carbon events run, turns hot-key events for the registered shortcut into press and release event
 * lines, then waits on the shortcut channel and answers one Replace. The registry is created by
 * the first successful set and kept until finish, and one hot key at most is registered at a time.
 * A press opens a dictation session whose number is kept until the matching release, which reports
 * the same number.
 */
#include "shortcuts/shortcut_loop.h"

#include <utility>
#include <variant>

#include "hotkey/events.h"
#include "platform/carbon.h"
#include "platform/main_thread.h"

namespace shortcuts {

ShortcutLoop::ShortcutLoop(dictation_output::DictationOutput& output, bridge::SharedStdout& out)
    : output_(output), out_(out) {}

bool ShortcutLoop::pass(Receiver& receiver) {
  run_slice();
  pump_carbon_events();
  drain_hot_key_events();
  Command command;
  // Timeout keeps the loop going with nothing to answer; Closed ends it the same way Stop does.
  switch (receiver.receive(channel_wait(), command)) {
    case Receiver::Status::Timeout:
      return true;
    case Receiver::Status::Closed:
      return false;
    case Receiver::Status::Received:
      break;
  }
  if (std::holds_alternative<Stop>(command)) return false;
  Replace& replace = std::get<Replace>(command);
  common::Status answer_status = answer(replace.accelerator);
  // A failed send means the requester stopped waiting; nothing to do.
  if (replace.reply) (void)replace.reply->send(std::move(answer_status));
  return true;
}

void ShortcutLoop::run_slice() {
  (void)platform::cf_run_loop_run_in_mode(platform::RunLoopMode::kDefault, RUN_LOOP_SLICE, true);
}

void ShortcutLoop::pump_carbon_events() {
  for (int i = 0; i < MAX_PUMPED_EVENTS; ++i) {
    platform::Event* event = nullptr;
    // Stops at the first call that reports an error or yields no event, so an empty queue ends the
    // pump early.
    if (platform::receive_next_event(0, nullptr, 0, true, &event) != platform::kNoErr ||
        event == nullptr) {
      return;
    }
    (void)platform::send_event_to_event_target(event, platform::get_event_dispatcher_target());
    platform::release_event(event);
  }
}

void ShortcutLoop::drain_hot_key_events() {
  while (auto event = hotkey::try_next_event()) {
    // Events for another id, or arriving while nothing is registered, are dropped; a repeat of the
    // current held state is ignored, so each press is reported once.
    if (!current_ || event->id != current_->id) continue;
    const bool pressed = event->state == hotkey::HotKeyState::kPressed;
    if (pressed == held_) continue;
    held_ = pressed;
    report_shortcut(pressed);
  }
}

std::chrono::milliseconds ShortcutLoop::channel_wait() const {
  return current_ ? SHORTCUT_WAIT_ARMED : SHORTCUT_WAIT_IDLE;
}

common::Status ShortcutLoop::answer(const std::optional<std::string>& accelerator) {
  return accelerator ? set(*accelerator) : clear();
}

common::Status ShortcutLoop::set(const std::string& accelerator) {
  if (accelerator.size() > MAX_ACCELERATOR_BYTES) return common::err("Shortcut is too long");
  auto parsed = hotkey::parse_accelerator(accelerator);
  if (!parsed.ok()) return common::err("Invalid shortcut: " + parsed.error());
  const hotkey::HotKey hk = parsed.value();
  if (hk.mods == 0) return common::err("Shortcut needs a modifier");
  // Setting the same shortcut again succeeds without touching the registration or the held state.
  if (current_ && *current_ == hk) return {};

  if (!registry_) {
    auto created = hotkey::Registry::create();
    if (!created.ok()) return common::err(std::move(created).error());
    registry_ = std::move(created).value();
  }
  // The new key is registered before the old one is dropped; if dropping the old one fails, the
  // new registration is undone so the previous shortcut stays in place.
  if (auto st = registry_->register_hot_key(hk); !st.ok()) return st;
  if (current_) {
    if (auto st = registry_->unregister_hot_key(*current_); !st.ok()) {
      (void)registry_->unregister_hot_key(hk);
      return st;
    }
  }
  current_ = hk;
  // The old key's release will not match the new id, so an open press is closed here.
  if (held_) report_shortcut(false);
  held_ = false;
  return {};
}

common::Status ShortcutLoop::clear() {
  if (!current_) return {};
  // registry_ exists here because current_ is only set after the registry was created.
  if (auto st = registry_->unregister_hot_key(*current_); !st.ok()) return st;
  current_.reset();
  if (held_) report_shortcut(false);
  held_ = false;
  return {};
}

void ShortcutLoop::finish() {
  if (held_) report_shortcut(false);
  held_ = false;
  if (registry_ && current_) (void)registry_->unregister_hot_key(*current_);
  current_.reset();
  registry_.reset();
}

void ShortcutLoop::report_shortcut(bool pressed) {
  uint64_t session;
  if (pressed) {
    session = output_.begin_session(dictation_output::Origin::Shortcut);
    press_session_ = session;
  } else {
    // A release with no stored press session writes nothing.
    if (!press_session_) return;
    session = *std::exchange(press_session_, std::nullopt);
  }
  json::Object event{
      {"event", json::Value("shortcut")},
      {"pressed", json::Value(pressed)},
      {"session", json::Value(session)},
  };
  // A failed write loses the event; the loop goes on.
  (void)bridge::send_response(out_, json::Value(std::move(event)));
}

}  // namespace shortcuts
