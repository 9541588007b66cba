/*
 * Simulates the Carbon event system inside the process. One lazily built CarbonSystem, guarded by
 * a single mutex, holds the event queue, installed handlers, hot-key registrations, event taps and
 * the failure switches that the sim functions set. Hot-key presses posted through sim become
 * queued keyboard events carrying the registration's id; receive_next_event hands these out, and
 * send_event_to_event_target routes them to matching handlers. Media keys skip the queue and reach
 * live taps through main run-loop sources. Handlers and taps are called outside the lock, so they
 * may call back into these functions.
 */
#include "platform/carbon.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/main_thread.h"
#include "platform/sim_control.h"

namespace platform {

struct Event {
  uint32_t event_class = 0;
  uint32_t event_kind = 0;
  // Only events posted for a registered hot key carry an id; get_event_hot_key_id refuses the
  // rest.
  bool has_hot_key_id = false;
  EventHotKeyID hot_key_id{};
};

struct EventTarget {};

struct EventHandler {
  EventTarget* target;
  EventHandlerProc proc;
  std::vector<EventTypeSpec> types;
  void* user_data;
};

struct EventHotKey {
  uint32_t key_code;
  uint32_t modifiers;
  EventHotKeyID id;
};

struct EventTap {
  EventTapCallback callback;
  void* user_data;
};

namespace {

struct CarbonSystem {
  std::mutex m;
  std::deque<Event*> queue;
  std::vector<EventHandler*> handlers;
  std::vector<EventHotKey*> hot_keys;  // registered by this process
  std::vector<sim::KeyCombo> occupied;  // registered by other applications
  // Combinations whose unregistration is refused, as set by refuse_unregistration.
  std::vector<sim::KeyCombo> refuse_unregister;
  std::vector<EventTap*> taps;
  // While this is not kNoErr, every install_event_handler call fails with this status.
  OSStatus install_handler_failure = kNoErr;
  bool tap_failure = false;

  // The system's side of whatever is still registered at exit.
  ~CarbonSystem() {
    // Runs at static destruction and frees whatever the owners left behind.
    for (Event* e : queue) delete e;
    for (EventHandler* h : handlers) delete h;
    for (EventHotKey* k : hot_keys) delete k;
    for (EventTap* t : taps) delete t;
  }
};

CarbonSystem& carbon() {
  static CarbonSystem s;
  return s;
}

EventTarget g_application_target;
EventTarget g_dispatcher_target;

bool same(const sim::KeyCombo& a, uint32_t key_code, uint32_t modifiers) {
  return a.key_code == key_code && a.modifiers == modifiers;
}

}  // namespace

OSStatus receive_next_event(uint32_t /*num_types*/, const EventTypeSpec* /*list*/,
                            double timeout_seconds, bool pull, Event** out_event) {
  CarbonSystem& s = carbon();
  // A timeout of zero or less makes the deadline now, so the queue is checked once before timing
  // out. The requested event types are ignored, and any queued event qualifies.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout_seconds > 0 ? timeout_seconds : 0));
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(s.m);
      if (!s.queue.empty()) {
        Event* e = s.queue.front();
        // Pulling hands the queued event itself to the caller. Peeking leaves it queued and gives
        // a copy, so either way the caller frees what it got with release_event.
        if (pull) {
          s.queue.pop_front();
          *out_event = e;
        } else {
          *out_event = new Event(*e);
        }
        return kNoErr;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      *out_event = nullptr;
      return kEventLoopTimedOutErr;
    }
    // Polls every millisecond without holding the lock while sleeping, so posts from other threads
    // can get in.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

EventTarget* get_event_dispatcher_target() { return &g_dispatcher_target; }
EventTarget* get_application_event_target() { return &g_application_target; }

OSStatus send_event_to_event_target(Event* event, EventTarget* target) {
  if (event == nullptr || target == nullptr) return kParamErr;
  // The dispatcher target hands events to the application target's handlers.
  EventTarget* to = target == &g_dispatcher_target ? &g_application_target : target;
  // Matching handlers are copied under the lock and called after it is released, so a handler may
  // install or remove handlers without locking the non-recursive mutex twice.
  std::vector<EventHandler> matching;
  {
    CarbonSystem& s = carbon();
    std::lock_guard<std::mutex> lk(s.m);
    for (EventHandler* h : s.handlers) {
      if (h->target != to) continue;
      for (const EventTypeSpec& t : h->types) {
        if (t.event_class == event->event_class && t.event_kind == event->event_kind) {
          matching.push_back(*h);
          break;
        }
      }
    }
  }
  for (const EventHandler& h : matching) {
    // Handlers run in installation order. The first one that returns anything but
    // kEventNotHandledErr ends the dispatch with kNoErr.
    if (h.proc(nullptr, event, h.user_data) != kEventNotHandledErr) return kNoErr;
  }
  return kEventNotHandledErr;
}

void release_event(Event* event) { delete event; }

uint32_t get_event_class(const Event* event) { return event->event_class; }
uint32_t get_event_kind(const Event* event) { return event->event_kind; }

OSStatus get_event_hot_key_id(const Event* event, EventHotKeyID* out_id) {
  if (event == nullptr || !event->has_hot_key_id) return kParamErr;
  *out_id = event->hot_key_id;
  return kNoErr;
}

OSStatus install_event_handler(EventTarget* target, EventHandlerProc handler, uint32_t num_types,
                               const EventTypeSpec* list, void* user_data,
                               EventHandler** out_handler) {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  // A failure switched on through the sim takes precedence over the parameter checks.
  if (s.install_handler_failure != kNoErr) return s.install_handler_failure;
  if (target == nullptr || handler == nullptr) return kParamErr;
  auto* h = new EventHandler{target, handler, std::vector<EventTypeSpec>(list, list + num_types),
                             user_data};
  s.handlers.push_back(h);
  *out_handler = h;
  return kNoErr;
}

OSStatus remove_event_handler(EventHandler* handler) {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  auto it = std::find(s.handlers.begin(), s.handlers.end(), handler);
  if (it == s.handlers.end()) return kParamErr;
  s.handlers.erase(it);
  delete handler;
  return kNoErr;
}

OSStatus register_event_hot_key(uint32_t key_code, uint32_t modifiers, EventHotKeyID id,
                                EventTarget* target, uint32_t /*options*/, EventHotKey** out_ref) {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  // Key codes above 127 are rejected. A combination already taken here, or by another application,
  // reports kEventHotKeyExistsErr.
  if (target == nullptr || key_code > 0x7f) return kParamErr;
  for (EventHotKey* k : s.hot_keys) {
    if (k->key_code == key_code && k->modifiers == modifiers) return kEventHotKeyExistsErr;
  }
  for (const sim::KeyCombo& c : s.occupied) {
    if (same(c, key_code, modifiers)) return kEventHotKeyExistsErr;
  }
  auto* k = new EventHotKey{key_code, modifiers, id};
  s.hot_keys.push_back(k);
  *out_ref = k;
  return kNoErr;
}

OSStatus unregister_event_hot_key(EventHotKey* ref) {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  auto it = std::find(s.hot_keys.begin(), s.hot_keys.end(), ref);
  if (it == s.hot_keys.end()) return kEventHotKeyInvalidErr;
  // A refused combination stays registered and reports kEventHotKeyInvalidErr, the same status as
  // an unknown reference.
  for (const sim::KeyCombo& c : s.refuse_unregister) {
    if (same(c, ref->key_code, ref->modifiers)) return kEventHotKeyInvalidErr;
  }
  s.hot_keys.erase(it);
  delete ref;
  return kNoErr;
}

EventTap* cg_event_tap_create(EventTapCallback callback, void* user_data) {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  // Returns nullptr while tap failure is switched on or when no callback is given.
  if (s.tap_failure || callback == nullptr) return nullptr;
  auto* tap = new EventTap{callback, user_data};
  s.taps.push_back(tap);
  return tap;
}

void cg_event_tap_release(EventTap* tap) {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  auto it = std::find(s.taps.begin(), s.taps.end(), tap);
  if (it == s.taps.end()) return;
  s.taps.erase(it);
  delete tap;
}

namespace sim {
namespace {

bool post_hot_key_event(uint32_t key_code, uint32_t modifiers, uint32_t kind) {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  for (EventHotKey* k : s.hot_keys) {
    // Only the first registration with this key code and modifiers gets the event. With no
    // registration, nothing is queued and the caller gets false.
    if (k->key_code == key_code && k->modifiers == modifiers) {
      s.queue.push_back(new Event{kEventClassKeyboard, kind, true, k->id});
      return true;
    }
  }
  return false;
}

void post_media_key(int key_type, uint64_t flags, bool down) {
  // data1 holds key_type from bit 16 up and a down or up marker in bits 8 to 15.
  SystemDefinedEvent ev{8, (int64_t{key_type} << 16) | ((down ? 0xA : 0xB) << 8), flags};
  // Each live tap sees the event on the main run loop; a tap released before
  // the source fires sees nothing.
  std::vector<EventTap*> taps;
  {
    CarbonSystem& s = carbon();
    std::lock_guard<std::mutex> lk(s.m);
    taps = s.taps;
  }
  for (EventTap* tap : taps) {
    detail::post_run_loop_source([tap, ev] {
      EventTapCallback cb = nullptr;
      void* user = nullptr;
      {
        CarbonSystem& s = carbon();
        std::lock_guard<std::mutex> lk(s.m);
        // The tap is checked again under the lock when the source fires, and its callback then
        // runs outside the lock, so a callback may release taps.
        if (std::find(s.taps.begin(), s.taps.end(), tap) == s.taps.end()) return;
        cb = tap->callback;
        user = tap->user_data;
      }
      cb(ev, user);
    });
  }
}

}  // namespace

bool press_hot_key(uint32_t key_code, uint32_t modifiers) {
  return post_hot_key_event(key_code, modifiers, kEventHotKeyPressed);
}

bool release_hot_key(uint32_t key_code, uint32_t modifiers) {
  return post_hot_key_event(key_code, modifiers, kEventHotKeyReleased);
}

void post_unrelated_events(int count) {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  // These are queued like hot-key events but belong to the application class and carry no hot-key
  // id.
  for (int i = 0; i < count; ++i) s.queue.push_back(new Event{kEventClassApplication, 1, false, {}});
}

size_t pending_carbon_events() {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  return s.queue.size();
}

std::vector<KeyCombo> registered_hot_keys() {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  std::vector<KeyCombo> out;
  for (EventHotKey* k : s.hot_keys) out.push_back(KeyCombo{k->key_code, k->modifiers});
  return out;
}

size_t installed_event_handlers() {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  return s.handlers.size();
}

void occupy_hot_key(KeyCombo combo) {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  s.occupied.push_back(combo);
}

void refuse_unregistration(KeyCombo combo, bool refuse) {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  auto& v = s.refuse_unregister;
  // Any entry for the same combination is removed first. So the list holds each combination at
  // most once, and refuse=false just clears it.
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const KeyCombo& c) { return same(c, combo.key_code, combo.modifiers); }),
          v.end());
  if (refuse) v.push_back(combo);
}

void fail_install_event_handler(OSStatus status) {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  s.install_handler_failure = status;
}

void fail_event_tap(bool fail) {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  s.tap_failure = fail;
}

size_t live_event_taps() {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  return s.taps.size();
}

void press_media_key(int key_type, uint64_t flags) { post_media_key(key_type, flags, true); }
void release_media_key(int key_type, uint64_t flags) { post_media_key(key_type, flags, false); }

void reset_carbon() {
  CarbonSystem& s = carbon();
  std::lock_guard<std::mutex> lk(s.m);
  // Queued events are freed here because nothing else owns them. Only the queue and the switches
  // go back to their start state.
  for (Event* e : s.queue) delete e;
  s.queue.clear();
  s.occupied.clear();
  s.refuse_unregister.clear();
  s.install_handler_failure = kNoErr;
  s.tap_failure = false;
  // Registrations, handlers and taps belong to their owners (a hot-key
  // registry), which release them; a reset does not pull them away.
}

}  // namespace sim
}  // namespace platform
