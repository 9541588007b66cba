/*
 * Implements two channels. The command channel is a queue in ChannelState, shared by Control
 * (which counts senders) and Receiver (which marks itself alive). The one-slot ReplyChannel
 * carries each Replace's answer. Control::replace builds a reply channel, sends the Replace
 * holding its ReplySender, waits, and then closes its receiving side so that a late answer is
 * refused.
 */
#include "shortcuts/channel.h"

namespace shortcuts {

bool ReplyChannel::send(common::Status answer) {
  std::lock_guard<std::mutex> lk(m_);
  // Keeps only the first answer, and none once the requester has gone.
  if (receiver_closed_ || answer_) return false;
  answer_ = std::move(answer);
  cv_.notify_all();
  return true;
}

std::optional<common::Status> ReplyChannel::receive(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(m_);
  cv_.wait_for(lk, timeout, [&] { return answer_.has_value() || sender_closed_; });
  // Moving out of the optional leaves it engaged, so the slot is reset explicitly.
  std::optional<common::Status> out = std::move(answer_);
  answer_.reset();
  return out;
}

void ReplyChannel::close_sender() {
  std::lock_guard<std::mutex> lk(m_);
  sender_closed_ = true;
  cv_.notify_all();
}

void ReplyChannel::close_receiver() {
  std::lock_guard<std::mutex> lk(m_);
  receiver_closed_ = true;
}

Receiver::~Receiver() {
  if (!st_) return;
  // The queue is swapped out under the lock, and the commands are destroyed after it is released.
  // Destroying a Replace closes its reply channel, which wakes its requester.
  std::deque<Command> dropped;
  {
    std::lock_guard<std::mutex> lk(st_->m);
    st_->receiver_alive = false;
    dropped.swap(st_->queue);
  }
  // Dropping queued Replace messages closes their reply channels unanswered.
}

Receiver::Status Receiver::receive(std::chrono::milliseconds timeout, Command& out) {
  std::unique_lock<std::mutex> lk(st_->m);
  // Queued commands are handed out even after every sender is gone; Closed comes only once the
  // queue is empty.
  st_->cv.wait_for(lk, timeout, [&] { return !st_->queue.empty() || st_->senders == 0; });
  if (!st_->queue.empty()) {
    out = std::move(st_->queue.front());
    st_->queue.pop_front();
    return Status::Received;
  }
  return st_->senders == 0 ? Status::Closed : Status::Timeout;
}

Control::Control(std::shared_ptr<detail::ChannelState> st) : st_(std::move(st)) {
  std::lock_guard<std::mutex> lk(st_->m);
  ++st_->senders;
}

Control::~Control() {
  std::lock_guard<std::mutex> lk(st_->m);
  // The last sender wakes the receiver, so it returns Closed at once instead of waiting out its
  // timeout.
  if (--st_->senders == 0) st_->cv.notify_all();
}

bool Control::send(Command c) {
  std::lock_guard<std::mutex> lk(st_->m);
  // Once the Receiver is destroyed, the command is not queued and is destroyed here.
  if (!st_->receiver_alive) return false;
  st_->queue.push_back(std::move(c));
  st_->cv.notify_one();
  return true;
}

common::Status Control::replace(std::optional<std::string> accelerator) {
  auto channel = std::make_shared<ReplyChannel>();
  auto sender = std::make_shared<ReplySender>(channel);
  if (!send(Replace{std::move(accelerator), std::move(sender)})) {
    return common::err("Shortcut service stopped");
  }
  // Also returns early with nothing when the loop drops the Replace unanswered, which yields the
  // same "timed out" error as a real timeout.
  auto answer = channel->receive(reply_timeout);
  // Closing this side makes a late answer from the loop fail instead of filling the slot.
  channel->close_receiver();
  if (!answer) return common::err("Shortcut registration timed out");
  return std::move(*answer);
}

bool Control::send_stop() { return send(Stop{}); }

std::pair<std::unique_ptr<Control>, Receiver> make_channel() {
  auto st = std::make_shared<detail::ChannelState>();
  return {std::make_unique<Control>(st), Receiver(st)};
}

}  // namespace shortcuts
