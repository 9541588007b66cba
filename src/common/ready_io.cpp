#include "common/ready_io.h"

namespace common {

Readiness wait_until_ready(int fd, short events) noexcept {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Readiness::PollError;
    }
    // An error or hang-up is reported with or without the asked-for event;
    // either way the descriptor has nothing more to wait for.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return Readiness::Failed;
    return Readiness::Ready;
  }
}

}  // namespace common
