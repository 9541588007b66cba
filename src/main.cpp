// Process entry: standard descriptors, the broken-pipe signal, then the bridge.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

#include "bridge/entry.h"
#include "common/thread.h"

namespace {

// Descriptors 0, 1 and 2 must be open: a closed one gets "/dev/null", so that
// nothing the bridge opens later can take its place.
void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Every lower descriptor is open by now, so the lowest free one, which
    // open() returns, is this one.
    if (open("/dev/null", O_RDWR) != fd) std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  ensure_standard_descriptors();
  // Writing to a closed output is an ordinary write error, not the end of the process.
  signal(SIGPIPE, SIG_IGN);

  int status;
  try {
    std::vector<std::string_view> args(argv, argv + argc);
    status = bridge::exit_status_for(bridge::run_main(args));
  } catch (const std::exception& e) {
    // An unexpected failure on the main thread: no shutdown, status 101.
    common::end_process_after_main_thread_failure(e.what());
  } catch (...) {
    common::end_process_after_main_thread_failure("unknown failure");
  }
  // Restore threads may still sleep; they are not awaited, and nothing of the
  // process needs tearing down.
  _exit(status);
}
