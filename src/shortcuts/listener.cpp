#include "shortcuts/listener.h"

#include <memory>

#include "common/thread.h"

namespace shortcuts {

namespace {
constexpr std::chrono::milliseconds SHORTCUT_WAIT_IDLE{250};
}

common::ProcessResult run_listener(Receiver receiver, dictation_output::DictationOutput& output,
                                   Control& control, bridge::SharedStdoutHandle out,
                                   std::function<common::ProcessResult()> protocol_body) {
  auto result = std::make_shared<std::optional<common::ProcessResult>>();
  common::Thread protocol([result, body = std::move(protocol_body)] { result->emplace(body()); });

  // Global shortcuts are not registered yet: the loop only answers and waits.
  for (;;) {
    Command c;
    auto status = receiver.receive(SHORTCUT_WAIT_IDLE, c);
    if (status == Receiver::Status::Timeout) continue;
    if (status == Receiver::Status::Closed || std::holds_alternative<Stop>(c)) break;
    std::get<Replace>(c).reply->send(common::err("Global shortcuts are not available yet"));
  }
  { Receiver dropped = std::move(receiver); }

  if (protocol.join() || !result->has_value()) {
    return common::Err{common::FatalError::message(common::ErrorKind::Other, "Protocol thread panicked")};
  }
  return std::move(**result);
}

}  // namespace shortcuts
