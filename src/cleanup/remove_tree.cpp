#include "cleanup/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

namespace cleanup {

namespace {

using common::UniqueFd;

// A folder that is to be listed, never a symbolic link to one.
constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A folder that is only passed through: search permission is all it needs.
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

constexpr size_t kListBufferBytes = 32768;

bool out_of_descriptors(int rc) { return rc == EMFILE || rc == ENFILE; }

bool is_dot_or_dot_dot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// Which folder an entry is, and on which mount.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool has_mount_id = false;  // false: the kernel does not report mount ids
  uint64_t mount_id = 0;

  static Identity of(const struct statx& sx) {
    Identity id;
    id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.ino = sx.stx_ino;
    id.has_mount_id = (sx.stx_mask & STATX_MNT_ID) != 0;
    id.mount_id = sx.stx_mnt_id;
    return id;
  }
  bool same_folder(const Identity& other) const {
    return dev == other.dev && ino == other.ino &&
           (!has_mount_id || !other.has_mount_id || mount_id == other.mount_id);
  }
};

// Whether a folder inside the target (`sx`) lies on the target's own mount.
// A bind mount of the same file system has the same device number, so the
// mount id decides where it is known (`stat_at`). Failing that, a folder
// marked as the root of a mount, or on another device, counts as elsewhere
// (then so does a subvolume of a file system that gives each subvolume its
// own device number).
bool on_mount_of(const Identity& target, const struct statx& sx) {
  if (target.has_mount_id && (sx.stx_mask & STATX_MNT_ID)) return sx.stx_mnt_id == target.mount_id;
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
    return false;
  return makedev(sx.stx_dev_major, sx.stx_dev_minor) == target.dev;
}

struct Entry {
  std::string name;
  unsigned char type;  // the listing's type; DT_UNKNOWN when the file system does not tell
};

// One folder on the way from the target's parent down to the folder being
// emptied.
struct Folder {
  UniqueFd fd;  // let go while the folder is far above the bottom of the walk
  // Taken from `fd` when the folder is opened (for the target's parent, when
  // it is let go), and required of the folder that ".." leads back to.
  Identity identity;
  std::string name;            // its name in the folder above
  std::vector<Entry> entries;  // its listing, taken before anything in it is deleted
  size_t next = 0;             // first entry not yet dealt with
};

class TreeRemover {
 public:
  explicit TreeRemover(const RemoveOptions& options)
      : options_(options), open_limit_(std::max<size_t>(2, options.open_folders)) {}

  // Deletes `name` inside `parent`, whose descriptor the walk takes over.
  int run(UniqueFd parent, const char* name, unsigned char type) {
    path_.clear();
    path_.push_back(Folder{std::move(parent), {}, {}, {}});
    first_open_ = 0;
    if (int rc = remove_entry(name, type)) return rc;
    while (path_.size() > 1) {
      Folder& here = path_.back();
      if (here.next < here.entries.size()) {
        const Entry entry = std::move(here.entries[here.next++]);
        const int rc = remove_entry(entry.name.c_str(), entry.type);
        // An entry that is already gone needs nothing more.
        if (rc != 0 && rc != ENOENT) return rc;
        continue;
      }
      // Emptied: climb back out of it and remove it.
      if (int rc = reopen_above()) return rc;
      const std::string emptied = std::move(here.name);
      path_.pop_back();
      if (::unlinkat(path_.back().fd.get(), emptied.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return errno;
    }
    return 0;
  }

 private:
  // Removes `name` inside the folder at the bottom of the walk: anything but a
  // folder at once, a folder by listing it and going down into it. A folder
  // inside the target that is the root of another mount (a bind mount, a
  // tmpfs, another file system) is not the owner's data: the walk never goes
  // into it and fails with EBUSY, the error that removing a mount point gives,
  // leaving the mount point and everything on it as they are.
  int remove_entry(const char* name, unsigned char type) {
    const int parent = path_.back().fd.get();
    if (type != DT_DIR && type != DT_UNKNOWN) {
      if (::unlinkat(parent, name, 0) == 0) return 0;
      // EISDIR: replaced by a folder since it was listed; delete that instead.
      if (errno != EISDIR) return errno;
    }
    const bool is_target = path_.size() == 1;
    struct statx sx;
    if (int rc = stat_at(parent, name, sx)) return rc;
    if (!S_ISDIR(sx.stx_mode)) return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;
    if (!is_target && !on_mount_of(target_, sx)) return EBUSY;
    if (path_.size() - first_open_ >= open_limit_) {
      if (int rc = let_go_oldest()) return rc;
    }
    UniqueFd folder;
    if (int rc = open_in(parent, name, kListFlags, folder)) {
      // Replaced by a link or a file since it was looked at: delete that entry
      // itself, which never follows a link.
      if (rc == ELOOP || rc == ENOTDIR) return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;
      // A folder that may not be listed can still be removed when it is
      // empty, as its owner may; otherwise the refusal to list it stands.
      if ((rc == EACCES || rc == EPERM) && ::unlinkat(parent, name, AT_REMOVEDIR) == 0) return 0;
      return rc;
    }
    // What was opened decides, in case the entry changed since it was looked at.
    if (int rc = stat_at(folder.get(), "", sx)) return rc;
    if (is_target)
      target_ = Identity::of(sx);
    else if (!on_mount_of(target_, sx))
      return EBUSY;
    // The whole listing first, then the deletions, so that no file system has
    // to keep a listing stable while its entries disappear.
    std::vector<Entry> entries;
    if (int rc = list(folder.get(), entries)) return rc;
    path_.push_back(Folder{std::move(folder), Identity::of(sx), name, std::move(entries)});
    if (options_.listed) options_.listed(path_.size() - 2);
    return 0;
  }

  // openat, making room when the process is out of descriptors by letting go
  // of the walk's oldest open folder, as long as there is one besides the
  // bottom one.
  int open_in(int parent, const char* name, int flags, UniqueFd& out) {
    for (;;) {
      out.reset(::openat(parent, name, flags));
      if (out.valid()) return 0;
      const int rc = errno;
      if (!out_of_descriptors(rc) || first_open_ + 1 >= path_.size()) return rc;
      if (int let_go_rc = let_go_oldest()) return let_go_rc;
    }
  }

  // Closes the descriptor of the open folder farthest from the bottom. Every
  // folder that the walk opened knows which it is already; the target's
  // parent, opened by path, is looked at only now that it matters.
  int let_go_oldest() {
    Folder& folder = path_[first_open_];
    if (first_open_ == 0) {
      struct statx sx;
      if (int rc = stat_at(folder.fd.get(), "", sx)) return rc;
      folder.identity = Identity::of(sx);
    }
    folder.fd.reset();
    ++first_open_;
    return 0;
  }

  // Makes sure that the folder above the bottom one is open: if it was let go,
  // it is reached again through ".." of the bottom folder, which never follows
  // a link, and must be the very folder, on the very mount, that was let go.
  // One that differs (the bottom folder was moved elsewhere meanwhile) fails
  // the walk rather than lead it outside the target.
  int reopen_above() {
    const size_t above = path_.size() - 2;
    if (above >= first_open_) return 0;
    UniqueFd fd;
    if (int rc = open_in(path_.back().fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC, fd))
      return rc;
    struct statx sx;
    if (int rc = stat_at(fd.get(), "", sx)) return rc;
    Folder& folder = path_[above];
    if (!Identity::of(sx).same_folder(folder.identity)) return ESTALE;
    folder.fd = std::move(fd);
    first_open_ = above;
    return 0;
  }

  // Metadata of `name` in `dir` itself (never a link's destination, never
  // triggering an automount), or of `dir` when `name` is "", with the id of
  // the mount that it is on whenever the system tells it.
  int stat_at(int dir, const char* name, struct statx& out) const {
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(dir, name, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &out) != 0) return errno;
    if (!options_.metadata_mount_ids) {
      out.stx_mask &= ~static_cast<uint32_t>(STATX_MNT_ID);
      out.stx_attributes_mask &= ~static_cast<uint64_t>(STATX_ATTR_MOUNT_ROOT);
    }
    // A kernel that does not put it in the metadata (before Linux 5.8) gives
    // the same id with a file handle, on the file systems that make handles.
    if (!(out.stx_mask & STATX_MNT_ID)) {
      alignas(file_handle) unsigned char buf[sizeof(file_handle) + MAX_HANDLE_SZ];
      auto* handle = reinterpret_cast<file_handle*>(buf);
      handle->handle_bytes = MAX_HANDLE_SZ;
      int mount_id = 0;
      if (::name_to_handle_at(dir, name, handle, &mount_id, *name ? 0 : AT_EMPTY_PATH) == 0) {
        out.stx_mnt_id = static_cast<uint64_t>(mount_id);
        out.stx_mask |= STATX_MNT_ID;
      }
    }
    return 0;
  }

  int list(int fd, std::vector<Entry>& out) {
    if (!buffer_) buffer_ = std::make_unique<char[]>(kListBufferBytes);
    for (;;) {
      const ssize_t n = ::getdents64(fd, buffer_.get(), kListBufferBytes);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      for (ssize_t at = 0; at < n;) {
        const auto* d = reinterpret_cast<const dirent64*>(buffer_.get() + at);
        at += d->d_reclen;
        if (!is_dot_or_dot_dot(d->d_name)) out.push_back(Entry{d->d_name, d->d_type});
      }
    }
  }

  const RemoveOptions& options_;
  const size_t open_limit_;
  // From the target's parent down to the folder being emptied. The folders
  // with an open descriptor are the last ones: path_[i].fd is open exactly
  // when i >= first_open_.
  std::vector<Folder> path_;
  size_t first_open_ = 0;
  Identity target_;  // the target folder, once it is open
  std::unique_ptr<char[]> buffer_;
};

int gone_is_done(int rc) { return rc == ENOENT ? 0 : rc; }

}  // namespace

int remove_target(const std::string& canonical, const RemoveOptions& options) {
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
    UniqueFd next(::openat(parent.get(), components[k].c_str(), kPassFlags));
    if (!next.valid()) return gone_is_done(errno);
    parent = std::move(next);
  }
  const char* name = components.back().c_str();
  struct stat st;
  if (::fstatat(parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return gone_is_done(errno);
  TreeRemover remover(options);
  return gone_is_done(remover.run(std::move(parent), name, S_ISDIR(st.st_mode) ? DT_DIR : DT_REG));
}

}  // namespace cleanup
