#pragma once
// Reads and writes on descriptors whose open file may be non-blocking. The
// owner hands over its pipes as standard input, output and error, and the
// O_NONBLOCK flag belongs to the open file that it shares, so the flag is left
// as it is: a call that would block waits in poll() for the descriptor instead
// and is then made again. Any thread.

#include <poll.h>
#include <sys/types.h>

#include <cerrno>

namespace common {

// What `wait_until_ready` saw.
enum class Readiness {
  Ready,      // poll reported the descriptor ready for the events
  Failed,     // poll reported an error, a hang-up or a closed descriptor
  PollError,  // poll itself failed; errno says why
};

// Waits, without a time limit, until `fd` is ready for `events` (POLLIN or
// POLLOUT), again after a signal.
Readiness wait_until_ready(int fd, short events) noexcept;

// Makes the read or write `io` on `fd` (a callable returning what read() or
// write() returns, with errno) until it does not fail with EINTR, EAGAIN or
// EWOULDBLOCK, and returns its last result. Before the next attempt after
// EAGAIN or EWOULDBLOCK it waits for `events` on `fd`. When that wait reported
// a failure of the descriptor, the next attempt gives the real error (or the
// end of input); should it still say "try again", that is its result, so that
// nothing loops on a descriptor that cannot become ready. A poll that fails
// ends it with -1 and poll's errno. A call that succeeds at once costs nothing
// more than the call.
template <class Io>
ssize_t io_when_ready(int fd, short events, Io&& io) noexcept(noexcept(io())) {
  bool descriptor_failed = false;
  for (;;) {
    const ssize_t n = io();
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || descriptor_failed) return n;
    switch (wait_until_ready(fd, events)) {
      case Readiness::Ready: break;
      case Readiness::Failed: descriptor_failed = true; break;
      case Readiness::PollError: return -1;
    }
  }
}

}  // namespace common
