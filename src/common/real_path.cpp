/*
 * Wraps realpath(3): the buffer it allocates is owned by a unique_ptr that frees it, and a failure
 * returns errno.
 */
#include "common/real_path.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace common {

Result<std::string, int> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return Err<int>{errno};
  return std::string(resolved.get());
}

}  // namespace common
