#include "common/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace common {

int write_all(int fd, std::string_view bytes) noexcept {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kWroteNothing;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace common
