// The shortcut channel as request threads see it: the texts of a Replace that
// gets no answer, and of one sent after the loop has ended.

#include "shortcuts/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace shortcuts {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ReplaceWithoutAnAnswer) {
  auto [control, receiver] = make_channel();

  // Nobody answers within the time-out.
  control->reply_timeout = 20ms;
  EXPECT_EQ(control->replace("Cmd+K").error(), "Shortcut registration timed out");

  // The Replace is taken and dropped unanswered: the closed reply channel ends
  // the wait at once, with the same text.
  control->reply_timeout = 10s;
  auto pending = std::async(std::launch::async, [&c = *control] { return c.replace("Cmd+J"); });
  Command gave_up, taken;
  ASSERT_EQ(receiver.receive(5s, gave_up), Receiver::Status::Received);
  ASSERT_EQ(receiver.receive(5s, taken), Receiver::Status::Received);
  EXPECT_EQ(std::get<Replace>(taken).accelerator, "Cmd+J");
  taken = Stop{};  // drops the Replace with its reply channel
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get().error(), "Shortcut registration timed out");

  // Once the receiving end is gone, a Replace cannot even be sent.
  { Receiver dropped = std::move(receiver); }
  EXPECT_EQ(control->replace(std::nullopt).error(), "Shortcut service stopped");
  EXPECT_FALSE(control->send_stop());
}

}  // namespace
}  // namespace shortcuts
