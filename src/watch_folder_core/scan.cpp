#include "watch_folder_core/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "common/os_error.h"
#include "watch_folder_core/modified_millis.h"
#include "watch_folder_core/registry.h"
#include "common/unique_fd.h"
#include "common/utf.h"

namespace watch_folder_core {

namespace {

constexpr int kListingFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int open_here(int dirfd) {
  int fd;
  do {
    fd = ::openat(dirfd, ".", kListingFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

common::Result<std::vector<WatchEntry>> scan(std::string_view token) {
  auto handle = registered_dir(token);
  if (!handle) return common::err(std::move(handle.error()));

  // A fresh open description per listing: the directory is read from its start
  // whatever the handle's (shared) position is, and the stream gets a further
  // descriptor of its own so that closing it leaves `folder` for fstatat.
  const auto unreadable = [] {
    return common::err("Watched folder is unreadable: " + common::os_error_text(errno));
  };
  common::UniqueFd folder(open_here(handle.value().get()));
  if (!folder) return unreadable();
  common::UniqueFd stream_fd(open_here(folder.get()));
  if (!stream_fd) return unreadable();
  std::unique_ptr<DIR, DirCloser> stream(::fdopendir(stream_fd.get()));
  if (!stream) return unreadable();
  stream_fd.release();  // now owned by the stream

  std::vector<WatchEntry> entries;
  for (;;) {
    errno = 0;
    const struct dirent* ent = ::readdir(stream.get());
    if (ent == nullptr) break;  // the end, or a read error: keep what was gathered
    if (is_dot_or_dotdot(ent->d_name)) continue;
    if (ent->d_type != DT_REG) continue;
    struct stat st;
    if (::fstatat(folder.get(), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string_view name(ent->d_name, ::strlen(ent->d_name));
    if (!common::is_valid_utf8(name)) continue;
    entries.push_back(WatchEntry{std::string(name), static_cast<uint64_t>(st.st_size), modified_millis(st)});
  }
  return entries;
}

}  // namespace watch_folder_core
