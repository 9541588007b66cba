/*
 * Wires the bridge mode together. The listener runs on the calling thread and gets a shared
 * dictation output, the shortcut channel, a shared standard output and a body that runs the
 * protocol loop. After the listener returns, the latest open session is finished.
 */
#include "bridge/bridge_mode.h"

#include <memory>

#include "shortcuts/listener.h"

namespace bridge {

common::ProcessResult protocol_thread_body(dictation_output::DictationOutput& output, shortcuts::Control& control,
                                           SharedStdoutHandle out, const ServeOptions& options) {
  // Sends stop from a destructor, so the listener is told to end however serve leaves, including
  // by exception; a failed send is ignored.
  struct StopOnExit {
    shortcuts::Control& control;
    ~StopOnExit() { (void)control.send_stop(); }
  } stop{control};
  return serve(output, control, std::move(out), options);
}

common::ProcessResult run_bridge_mode(uint32_t owner_pid, const BridgeIo& io) {
  auto output = std::make_shared<dictation_output::DictationOutput>(owner_pid);
  auto [control, receiver] = shortcuts::make_channel();
  auto out = std::make_shared<SharedStdout>(io.output_fd);

  common::ProcessResult result = shortcuts::run_listener(
      std::move(receiver), *output, *control, out,
      [&output, &control = *control, out, &io] { return protocol_thread_body(*output, control, out, io.serve); });

  // Only the most recent open session is finished; the restore it schedules
  // is not awaited.
  if (auto session = output->current_session_id()) output->finish_session(*session);
  return result;
}

}  // namespace bridge
