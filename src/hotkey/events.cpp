/*
 * A single mutex-guarded deque, created on first use, holds the events. push_event appends under
 * the lock, and try_next_event pops the front under it, returning nothing rather than waiting when
 * the deque is empty.
 */
#include "hotkey/events.h"

#include <deque>
#include <mutex>

namespace hotkey {
namespace {

struct Queue {
  std::mutex m;
  std::deque<HotKeyEvent> events;
};

Queue& queue() {
  static Queue q;
  return q;
}

}  // namespace

void push_event(HotKeyEvent event) {
  Queue& q = queue();
  std::lock_guard<std::mutex> lk(q.m);
  q.events.push_back(event);
}

std::optional<HotKeyEvent> try_next_event() {
  Queue& q = queue();
  std::lock_guard<std::mutex> lk(q.m);
  if (q.events.empty()) return std::nullopt;
  HotKeyEvent e = q.events.front();
  q.events.pop_front();
  return e;
}

}  // namespace hotkey
