/*
 * Converts a file's modification time into whole milliseconds since the epoch; the stat overload
 * applies the same rule to st_mtim.
 */
#include "watch_folder_core/modified_millis.h"

#include <limits>

namespace watch_folder_core {

uint64_t modified_millis(const struct timespec& mtime) {
  if (mtime.tv_sec < 0 || mtime.tv_nsec < 0 || mtime.tv_nsec >= 1'000'000'000) return 0;
  const auto secs = static_cast<uint64_t>(mtime.tv_sec);
  const uint64_t frac = static_cast<uint64_t>(mtime.tv_nsec) / 1'000'000;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Checked before multiplying, so secs * 1000 + frac cannot wrap.
  if (secs > (kMax - frac) / 1000) return 0;
  return secs * 1000 + frac;
}

uint64_t modified_millis(const struct stat& st) { return modified_millis(st.st_mtim); }

}  // namespace watch_folder_core
