#include "cleanup/target_policy.h"

#include <sys/stat.h>

#include "cleanup/paths.h"

namespace cleanup {

namespace {

common::FatalError unsafe_target() {
  return common::FatalError::message(common::ErrorKind::PermissionDenied, "Unsafe cleanup target");
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool has_marker_entry(const std::string& folder) {
  for (std::string_view marker : APP_DATA_MARKERS) {
    struct stat st;
    // Whatever stops the lookup (absent, no access, not a folder) means no marker.
    if (::stat((folder + "/" + std::string(marker)).c_str(), &st) == 0) return true;
  }
  return false;
}

}  // namespace

bool holds(std::string_view folder, std::string_view path) {
  if (folder.empty()) return false;
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (path.substr(0, folder.size()) != folder) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

bool has_app_dir_component(std::string_view path) {
  // The names are ASCII, so a component that is not valid UTF-8 can never
  // equal one of them: no separate UTF-8 test is needed to pass it over.
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(begin, end - begin);
    for (std::string_view name : APP_DIR_NAMES)
      if (equal_ignoring_ascii_case(component, name)) return true;
    begin = end + 1;
  }
  return false;
}

common::Result<std::string, common::FatalError> TargetPolicy::accept(const std::string& entry) {
  auto resolved = canonicalize(entry);
  if (!resolved.ok()) return common::Err{std::move(resolved).error()};
  std::string path = std::move(resolved).value();
  // Absolute, and not the root (which has no parent).
  if (path.empty() || path[0] != '/' || path.find_first_not_of('/') == std::string::npos)
    return common::Err{unsafe_target()};
  // The home folder, and any folder that holds it: deleting either loses the
  // user's data.
  if (home_ && holds(path, *home_)) return common::Err{unsafe_target()};
  if (!has_app_dir_component(path) && !has_marker_entry(path)) return common::Err{unsafe_target()};
  if (!seen_.insert(path).second) return common::Err{unsafe_target()};
  return path;
}

}  // namespace cleanup
