#include "shortcuts/listener.h"

#include <exception>
#include <memory>
#include <optional>

#include "common/thread.h"
#include "dictation_output/lock_order.h"
#include "shortcuts/shortcut_loop.h"

namespace shortcuts {

common::ProcessResult run_listener(Receiver receiver, dictation_output::DictationOutput& output,
                                   Control& control, bridge::SharedStdoutHandle out,
                                   std::function<common::ProcessResult()> protocol_body) {
  // Started before the first pass: requests may run before the loop does, and
  // a set_shortcut simply waits on the channel. A thread that cannot be
  // created is an unexpected failure of the main thread.
  auto result = std::make_shared<std::optional<common::ProcessResult>>();
  common::Thread protocol([result, body = std::move(protocol_body)] { result->emplace(body()); });

  try {
    // While the loop runs, keyboard work queued by a request thread that holds
    // the operation lock can only run here: this thread must never wait for it.
    dictation_output::ForbidOperationLock forbid;
    ShortcutLoop loop(output, *out);
    while (loop.pass(receiver)) {
    }
    loop.finish();
  } catch (const std::exception& e) {
    // An unexpected failure of the main thread ends the process here: the
    // protocol thread may still be reading, and once nobody serves the main
    // queue, requests waiting for keyboard work would never end, so waiting
    // for it could hang the process for good.
    common::end_process_after_main_thread_failure(e.what());
  } catch (...) {
    common::end_process_after_main_thread_failure("unknown failure");
  }
  // From here on a replace gets "Shortcut service stopped".
  { Receiver dropped = std::move(receiver); }

  if (protocol.join() || !result->has_value()) {
    return common::Err{common::FatalError::message(common::ErrorKind::Other, "Protocol thread panicked")};
  }
  return std::move(**result);
}

}  // namespace shortcuts
