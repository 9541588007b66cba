#pragma once
// The main thread, its dispatch queue and its run loop (libdispatch,
// CoreFoundation, pthread), simulated.
//
// The main thread is the process's first thread. Other threads queue work for
// it with `dispatch_sync_f` on the main queue and block until it has run; the
// main thread runs queued work only inside `cf_run_loop_run_in_mode`, which is
// also where run-loop sources of the desktop (the media-key event tap) are
// delivered.

#include <functional>

namespace platform {

// `pthread_main_np`: true when the calling thread is the process's main thread.
bool pthread_main_np();

struct DispatchQueue;
// `dispatch_get_main_queue`.
DispatchQueue* dispatch_get_main_queue();

// `dispatch_sync_f`: queues `work(context)` on `queue` and blocks the calling
// thread, with no time-out, until the main thread has run it inside a run-loop
// slice. Called on the main thread itself this would never return on the real
// system; here it is an unexpected failure (exception) instead.
void dispatch_sync_f(DispatchQueue* queue, void* context, void (*work)(void*));

// `kCFRunLoopDefaultMode`, the only mode the bridge runs.
enum class RunLoopMode { kDefault };

// Results of `CFRunLoopRunInMode`.
enum class RunLoopResult { kFinished = 1, kStopped = 2, kTimedOut = 3, kHandledSource = 4 };

// `CFRunLoopRunInMode`, on the main thread only: runs queued main-queue work
// and run-loop sources for at most `seconds` (real time). With
// `return_after_source_handled` it returns as soon as one has been handled.
RunLoopResult cf_run_loop_run_in_mode(RunLoopMode mode, double seconds,
                                      bool return_after_source_handled);

namespace detail {
// Adds a source event to the main run loop (used by the simulated desktop,
// e.g. the media-key event tap). Any thread.
void post_run_loop_source(std::function<void()> fire);
}  // namespace detail

}  // namespace platform
