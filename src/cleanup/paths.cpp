/*
 * Checks paths for NUL bytes, resolves them to canonical form and turns them into display text;
 * canonicalize runs the NUL check first, so that its failure comes before any system call.
 */
#include "cleanup/paths.h"

#include "common/real_path.h"
#include "common/utf.h"

namespace cleanup {

std::optional<common::FatalError> nul_in_path(const std::string& path) {
  // A C string ends at its first NUL, so the system would see a shorter path than the bytes given.
  if (path.find('\0') == std::string::npos) return std::nullopt;
  return common::FatalError::simple(common::ErrorKind::InvalidInput,
                                    "file name contained an unexpected NUL byte");
}

common::Result<std::string, common::FatalError> canonicalize(const std::string& path) {
  if (auto e = nul_in_path(path)) return common::Err{std::move(*e)};
  auto resolved = common::real_path(path);
  if (!resolved) return common::Err{common::FatalError::system(resolved.error())};
  return std::move(resolved).value();
}

std::string display_path(const std::string& path) { return common::utf8_lossy(path); }

}  // namespace cleanup
