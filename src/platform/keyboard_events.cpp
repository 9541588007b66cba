/*
 * Simulates building and posting keyboard events and the Accessibility check, all sharing one
 * mutex-guarded state that the sim controls read and switch. An event source only carries its
 * state ID into each event built from it. A built event is adjusted by the setter calls and then
 * posted, which records it and hands it to the focused text field.
 */
#include "platform/keyboard_events.h"

#include <functional>
#include <mutex>
#include <vector>

#include "platform/desktop_control.h"
#include "platform/text_field.h"

namespace platform {

namespace {

struct EventState {
  std::mutex m;
  std::vector<sim::PostedEvent> posted;
  bool source_creation_fails = false;
  std::function<bool(uint16_t, bool)> event_creation_fails;
  bool trusted = true;
  int prompts = 0;
  int trust_queries = 0;
};

EventState& state() {
  static EventState s;
  return s;
}

}  // namespace

std::unique_ptr<EventSource> event_source_create(int state_id) {
  auto& s = state();
  std::lock_guard lk(s.m);
  if (s.source_creation_fails) return nullptr;
  auto source = std::make_unique<EventSource>();
  source->state_id = state_id;
  return source;
}

std::unique_ptr<KeyboardEvent> event_create_keyboard_event(const EventSource* source,
                                                          uint16_t virtual_key, bool key_down) {
  std::function<bool(uint16_t, bool)> fails;
  {
    auto& s = state();
    std::lock_guard lk(s.m);
    fails = s.event_creation_fails;
  }
  // The test's filter runs outside the lock so that it may use the controls.
  if (fails && fails(virtual_key, key_down)) return nullptr;
  auto event = std::make_unique<KeyboardEvent>();
  // Without a source, the event's state ID is 0.
  event->source_state_id = source ? source->state_id : 0;
  event->key_code = virtual_key;
  event->key_down = key_down;
  return event;
}

void event_set_integer_value_field(KeyboardEvent& event, int field, int64_t value) {
  // Every other field is dropped, so only the user-data field reaches the recorded event.
  if (field == kEventSourceUserDataField) event.user_data = value;
}

void event_set_flags(KeyboardEvent& event, uint64_t flags) { event.flags = flags; }

void event_keyboard_set_unicode_string(KeyboardEvent& event, std::u16string units) {
  event.has_unicode_string = true;
  event.unicode_string = std::move(units);
}

void event_post(int tap, const KeyboardEvent& event) {
  {
    auto& s = state();
    std::lock_guard lk(s.m);
    // The event is copied into the record, and the lock is released before delivery, so delivery
    // never runs under this mutex.
    s.posted.push_back(sim::PostedEvent{tap, event});
  }
  deliver_to_focused_text_field(event);
}

bool ax_is_process_trusted_with_options(bool prompt) {
  auto& s = state();
  std::lock_guard lk(s.m);
  ++s.trust_queries;
  // A prompt is counted only when one is asked for while untrusted, so a trusted process is never
  // prompted; every call counts as a query.
  if (!s.trusted && prompt) ++s.prompts;
  return s.trusted;
}

namespace sim {

std::vector<PostedEvent> posted_events() {
  auto& s = state();
  std::lock_guard lk(s.m);
  // Returns a copy, so callers may hold it while more events are posted.
  return s.posted;
}

void clear_posted_events() {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.posted.clear();
}

void set_event_source_creation_fails(bool fails) {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.source_creation_fails = fails;
}

void set_keyboard_event_creation_filter(std::function<bool(uint16_t, bool)> fails) {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.event_creation_fails = std::move(fails);
}

void set_accessibility_trusted(bool trusted) {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.trusted = trusted;
}

int accessibility_prompt_count() {
  auto& s = state();
  std::lock_guard lk(s.m);
  return s.prompts;
}

int accessibility_query_count() {
  auto& s = state();
  std::lock_guard lk(s.m);
  return s.trust_queries;
}

void reset_keyboard_events() {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.posted.clear();
  s.source_creation_fails = false;
  // Clearing the filter lets every creation succeed again.
  s.event_creation_fails = nullptr;
  s.trusted = true;
  s.prompts = 0;
  s.trust_queries = 0;
}

}  // namespace sim

}  // namespace platform
