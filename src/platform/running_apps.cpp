/*
 * Simulates the system's list of running applications and which one is frontmost, all kept in one
 * process-wide Desktop guarded by a single mutex. Each RunningApplication shares ownership of an
 * AppRecord. Every accessor takes that mutex, so the pid, the activation behaviour and the
 * frontmost choice read consistently across threads. The sim functions launch records, steer how
 * activation answers, and count how many handles remain.
 */
#include "platform/running_apps.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/sim_control.h"

namespace platform {
namespace detail {

struct AppRecord {
  pid_t pid = 0;
  std::string name;
  sim::Activation activation = sim::Activation::kTakesEffect;
  int activation_requests = 0;
};

}  // namespace detail

namespace {

struct Desktop {
  std::mutex m;
  std::vector<std::shared_ptr<detail::AppRecord>> apps;  // the system's own references
  std::shared_ptr<detail::AppRecord> frontmost;
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

}  // namespace

pid_t RunningApplication::process_identifier() const {
  std::lock_guard<std::mutex> lk(desktop().m);
  return rec_->pid;
}

bool RunningApplication::is_active() const {
  std::lock_guard<std::mutex> lk(desktop().m);
  // Compares record identity, not pids: two launches with the same pid are never both active.
  return desktop().frontmost == rec_;
}

bool RunningApplication::activate_with_options(unsigned /*options*/) const {
  Desktop& d = desktop();
  std::lock_guard<std::mutex> lk(d.m);
  // Counted before the switch, so refused requests are counted too.
  ++rec_->activation_requests;
  switch (rec_->activation) {
    case sim::Activation::kRefused:
      return false;
    case sim::Activation::kAcceptedWithoutEffect:
      return true;
    case sim::Activation::kTakesEffect:
      d.frontmost = rec_;
      return true;
  }
  return false;
}

std::optional<RunningApplication> frontmost_application() {
  Desktop& d = desktop();
  std::lock_guard<std::mutex> lk(d.m);
  if (!d.frontmost) return std::nullopt;
  return RunningApplication(d.frontmost);
}

namespace sim {

RunningApplication launch_application(pid_t pid, const std::string& name) {
  Desktop& d = desktop();
  auto rec = std::make_shared<detail::AppRecord>();
  rec->pid = pid;
  rec->name = name;
  // The record is built before locking; only the shared vector needs the lock.
  std::lock_guard<std::mutex> lk(d.m);
  d.apps.push_back(rec);
  return RunningApplication(rec);
}

void set_frontmost(const std::optional<RunningApplication>& app) {
  Desktop& d = desktop();
  std::lock_guard<std::mutex> lk(d.m);
  d.frontmost = app ? app->record() : nullptr;
}

void set_process_identifier(const RunningApplication& app, pid_t pid) {
  std::lock_guard<std::mutex> lk(desktop().m);
  app.record()->pid = pid;
}

void set_activation(const RunningApplication& app, Activation activation) {
  std::lock_guard<std::mutex> lk(desktop().m);
  app.record()->activation = activation;
}

int activation_requests(const RunningApplication& app) {
  std::lock_guard<std::mutex> lk(desktop().m);
  return app.record()->activation_requests;
}

long outstanding_handles(const RunningApplication& app) {
  Desktop& d = desktop();
  std::lock_guard<std::mutex> lk(d.m);
  // Example: the caller's handle plus the entry in `apps` gives a use count of 2, so 1 handle; if
  // it is also frontmost, the count is 3 and the second decrement still gives 1.
  long n = app.record().use_count() - 1;  // the system's own reference
  if (d.frontmost == app.record()) --n;
  return n;
}

void reset_applications() {
  Desktop& d = desktop();
  std::lock_guard<std::mutex> lk(d.m);
  d.frontmost = nullptr;
  d.apps.clear();
}

}  // namespace sim
}  // namespace platform
