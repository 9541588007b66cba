#pragma once
// The shortcut channel: request threads and the protocol thread send commands
// to the shortcut loop on the main thread, which alone registers hot keys.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "common/result.h"

namespace shortcuts {

inline constexpr std::chrono::seconds SHORTCUT_REPLY_TIMEOUT{300};

// A channel with room for one message: the answer to one Replace.
class ReplyChannel {
 public:
  // False when the requester has stopped waiting.
  bool send(common::Status answer);
  // The answer, or nothing when the time ran out or the answering side
  // dropped the channel without answering.
  std::optional<common::Status> receive(std::chrono::milliseconds timeout);
  // The answering side's end is gone.
  void close_sender();
  // The requesting side stopped waiting.
  void close_receiver();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<common::Status> answer_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// The sending end of a reply channel; dropping it unanswered closes the channel.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplyChannel> ch) : ch_(std::move(ch)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept = default;
  ~ReplySender() {
    if (ch_) ch_->close_sender();
  }
  // Sends the answer (ignored when the requester has stopped waiting).
  bool send(common::Status answer) { return ch_ && ch_->send(std::move(answer)); }

 private:
  std::shared_ptr<ReplyChannel> ch_;
};

// Replace or clear (no accelerator) the global shortcut.
struct Replace {
  std::optional<std::string> accelerator;
  std::shared_ptr<ReplySender> reply;
};
// Sent once by the protocol thread when it ends.
struct Stop {};

using Command = std::variant<Replace, Stop>;

namespace detail {
struct ChannelState {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Command> queue;
  size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

// The receiving end, owned by the shortcut loop.
class Receiver {
 public:
  enum class Status { Received, Timeout, Closed };
  explicit Receiver(std::shared_ptr<detail::ChannelState> st) : st_(std::move(st)) {}
  Receiver(Receiver&&) noexcept = default;
  ~Receiver();
  // Waits at most `timeout` for the next command.
  Status receive(std::chrono::milliseconds timeout, Command& out);

 private:
  std::shared_ptr<detail::ChannelState> st_;
};

// Holds the channel's sending end; shared by reference with the protocol
// thread and every request thread.
class Control {
 public:
  explicit Control(std::shared_ptr<detail::ChannelState> st);
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Asks the shortcut loop to set (accelerator given) or clear (absent) the
  // shortcut, and waits up to SHORTCUT_REPLY_TIMEOUT for its answer.
  common::Status replace(std::optional<std::string> accelerator);
  // Sends the stop message; false when the loop has already dropped its end.
  bool send_stop();

  // How long `replace` waits; tests shorten it.
  std::chrono::milliseconds reply_timeout = SHORTCUT_REPLY_TIMEOUT;

 private:
  bool send(Command c);
  std::shared_ptr<detail::ChannelState> st_;
};

// A new channel: its control (the one sending end) and its receiving end.
std::pair<std::unique_ptr<Control>, Receiver> make_channel();

}  // namespace shortcuts
