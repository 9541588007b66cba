// Paths that the bridge binary does not take in normal operation: a broken
// standard-output mutex, and set_shortcut without a shortcut control.

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "bridge/dispatch.h"
#include "bridge/output.h"

namespace {

// The first response goes out normally. Leaving the try block by an exception while a
// BreakableGuard holds out.mutex leaves the mutex broken. The second send_response must then fail
// with the poisoned-lock error and write nothing to the pipe.
TEST(SendResponse, BrokenOutputMutexWritesNothing) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  bridge::SharedStdout out(fds[1]);
  EXPECT_TRUE(bridge::send_response(out, json::Object{{"id", 1}}).ok());
  try {
    common::BreakableGuard holder(out.mutex);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto r = bridge::send_response(out, json::Object{{"id", 2}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().render(), "Custom { kind: Other, error: \"Output lock poisoned\" }");
  // With the write end closed, read returns the buffered bytes, or 0 rather than blocking if
  // nothing was written.
  close(fds[1]);
  char buf[64];
  ssize_t n = read(fds[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "{\"id\":1}\n");
  close(fds[0]);
}

TEST(Dispatch, SetShortcutWithoutShortcutControl) {
  dictation_output::DictationOutput output{42};
  // With a null shortcut control, SetShortcut fails with a plain error string.
  auto r = bridge::dispatch_with_shortcuts(output, bridge::cmd::SetShortcut{"Cmd+K"}, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Shortcut service unavailable");
}

}  // namespace
