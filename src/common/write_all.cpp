/*
 * Loops write() until the buffer is gone, resuming after partial writes. A zero-byte write returns
 * kWroteNothing so that the loop cannot spin.
 */
#include "common/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "common/ready_io.h"

namespace common {

int write_all(int fd, std::string_view bytes) noexcept {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = io_when_ready(fd, POLLOUT, [&] { return ::write(fd, p, left); });
    if (n < 0) return errno;
    if (n == 0) return kWroteNothing;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace common
