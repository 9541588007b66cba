/*
 * Simulates the main run loop as one mutex-guarded queue of callables. `dispatch_sync_f` and
 * `post_run_loop_source` push to the back, and `cf_run_loop_run_in_mode` pops the items and runs
 * them in order on its calling thread. A `dispatch_sync_f` caller blocks on its own completion
 * record until its item has run, so queued work only moves while some thread is inside a run-loop
 * slice.
 */
#include "platform/main_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/thread.h"
#include "platform/sim_control.h"

namespace platform {

struct DispatchQueue {};

namespace {

// One item of the main run loop: a queued main-queue block or a source event.
struct Item {
  std::function<void()> run;
};

struct MainLoop {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Item> items;
};

MainLoop& main_loop() {
  static MainLoop loop;
  return loop;
}

DispatchQueue g_main_queue;

}  // namespace

// On Linux the first thread's kernel thread ID equals the process ID, so this is true only on that
// thread.
bool pthread_main_np() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

DispatchQueue* dispatch_get_main_queue() { return &g_main_queue; }

void dispatch_sync_f(DispatchQueue* queue, void* context, void (*work)(void*)) {
  if (queue != &g_main_queue) throw common::UnexpectedFailure("dispatch_sync_f: unknown queue");
  if (pthread_main_np()) {
    throw common::UnexpectedFailure("dispatch_sync_f on the main queue from the main thread");
  }
  // The waiter owns the completion record; the main thread signals it.
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  } done;
  MainLoop& loop = main_loop();
  {
    std::lock_guard<std::mutex> lk(loop.m);
    loop.items.push_back(Item{[context, work, &done] {
      // The work is always marked done, also when it throws (that failure
      // then propagates on the main thread as it would there).
      struct Signal {
        Done& d;
        ~Signal() {
          std::lock_guard<std::mutex> lk(d.m);
          d.done = true;
          d.cv.notify_all();
        }
      } signal{done};
      work(context);
    }});
  }
  loop.cv.notify_all();
  std::unique_lock<std::mutex> lk(done.m);
  // The record lives in this stack frame and the queued item refers to it, so waiting until it is
  // marked done also keeps it alive while the main thread signals it.
  done.cv.wait(lk, [&] { return done.done; });
}

RunLoopResult cf_run_loop_run_in_mode(RunLoopMode /*mode*/, double seconds,
                                      bool return_after_source_handled) {
  MainLoop& loop = main_loop();
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds > 0 ? seconds : 0));
  bool handled = false;
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> lk(loop.m);
      if (!loop.cv.wait_until(lk, deadline, [&] { return !loop.items.empty(); })) {
        return handled ? RunLoopResult::kHandledSource : RunLoopResult::kTimedOut;
      }
      item = std::move(loop.items.front());
      loop.items.pop_front();
    }
    item.run();
    handled = true;
    if (return_after_source_handled) return RunLoopResult::kHandledSource;
  }
}

namespace detail {

void post_run_loop_source(std::function<void()> fire) {
  MainLoop& loop = main_loop();
  {
    std::lock_guard<std::mutex> lk(loop.m);
    loop.items.push_back(Item{std::move(fire)});
  }
  loop.cv.notify_all();
}

}  // namespace detail

namespace sim {

size_t pending_main_queue_items() {
  MainLoop& loop = main_loop();
  std::lock_guard<std::mutex> lk(loop.m);
  return loop.items.size();
}

}  // namespace sim
}  // namespace platform
