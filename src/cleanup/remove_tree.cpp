#include "cleanup/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

namespace cleanup {

namespace {

using common::UniqueFd;

// A folder that is to be listed, never a symbolic link to one.
UniqueFd open_folder(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A folder on the way down to a target: search permission is all it needs.
UniqueFd open_ancestor(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

struct Entry {
  std::string name;
  unsigned char type;
};

int remove_folder_contents(int folder);

// Removes `name` inside `parent`; `type` is the readdir type (DT_UNKNOWN when
// the file system does not tell).
int remove_entry(int parent, const char* name, unsigned char type) {
  if (type == DT_UNKNOWN) {
    struct stat st;
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
  }
  if (type != DT_DIR) {
    if (::unlinkat(parent, name, 0) == 0) return 0;
    // EISDIR: replaced by a folder since it was listed; delete that instead.
    if (errno != EISDIR) return errno;
  }
  UniqueFd folder = open_folder(parent, name);
  if (!folder.valid()) {
    // Replaced by a link or a file since it was listed: delete that entry
    // itself, which never follows a link.
    if (errno != ELOOP && errno != ENOTDIR) return errno;
    return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;
  }
  if (int rc = remove_folder_contents(folder.get())) return rc;
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Lists the whole folder first, then deletes, so that no file system has to
// keep a listing stable while its entries disappear.
int remove_folder_contents(int folder) {
  const int listing_fd = ::dup(folder);
  if (listing_fd < 0) return errno;
  DIR* dir = ::fdopendir(listing_fd);
  if (!dir) {
    const int rc = errno;
    ::close(listing_fd);
    return rc;
  }
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) break;
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    entries.push_back(Entry{n, d->d_type});
  }
  const int list_error = errno;
  ::closedir(dir);
  if (list_error != 0) return list_error;
  for (const Entry& e : entries) {
    const int rc = remove_entry(folder, e.name.c_str(), e.type);
    if (rc != 0 && rc != ENOENT) return rc;
  }
  return 0;
}

int gone_is_done(int rc) { return rc == ENOENT ? 0 : rc; }

}  // namespace

int remove_target(const std::string& canonical) {
  // Split into components; the canonical form has no empty, "." or ".." ones.
  std::vector<std::string> components;
  for (size_t begin = 0; begin < canonical.size();) {
    size_t end = canonical.find('/', begin);
    if (end == std::string::npos) end = canonical.size();
    if (end > begin) components.push_back(canonical.substr(begin, end - begin));
    begin = end + 1;
  }
  if (canonical.empty() || canonical[0] != '/' || components.empty()) return EINVAL;

  UniqueFd parent(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return errno;
  for (size_t k = 0; k + 1 < components.size(); ++k) {
    UniqueFd next = open_ancestor(parent.get(), components[k].c_str());
    if (!next.valid()) return gone_is_done(errno);
    parent = std::move(next);
  }
  const char* name = components.back().c_str();
  struct stat st;
  if (::fstatat(parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return gone_is_done(errno);
  return gone_is_done(remove_entry(parent.get(), name, S_ISDIR(st.st_mode) ? DT_DIR : DT_REG));
}

}  // namespace cleanup
