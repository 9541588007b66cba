#include "keyboard_dispatch/keyboard_dispatch.h"

#include <memory>
#include <optional>

#include "common/thread.h"
#include "dictation_output/lock_order.h"
#include "keyboard_dispatch/keyboard_work.h"
#include "platform/main_thread.h"

namespace keyboard_dispatch {

namespace {

// Handed to the main queue; the main thread frees it after the work ran.
struct DispatchContext {
  std::optional<common::Status>* slot;
  const KeyboardWork* work;
};

void trampoline(void* raw) {
  std::unique_ptr<DispatchContext> context(static_cast<DispatchContext*>(raw));
  *context->slot = (*context->work)();
}

}  // namespace

common::Status on_keyboard_thread(const KeyboardWork& work) {
  if (platform::pthread_main_np()) return work();
  // Waiting for the main thread with the state lock held could deadlock
  // against a shortcut press, which begins a session under that lock.
  if (dictation_output::this_thread_holds_state_lock()) {
    throw common::UnexpectedFailure("keyboard work dispatched while holding the output state lock");
  }
  std::optional<common::Status> slot;
  platform::dispatch_sync_f(platform::dispatch_get_main_queue(), new DispatchContext{&slot, &work},
                            trampoline);
  if (!slot) throw common::UnexpectedFailure("synchronous keyboard dispatch did not complete");
  return std::move(*slot);
}

common::Status synthesize_text(std::string_view text, uint32_t backspaces) {
  return on_keyboard_thread([&] { return synthesize_text_on_keyboard_thread(text, backspaces); });
}

}  // namespace keyboard_dispatch
