#pragma once
// Deletion of one accepted cleanup target, by descriptors.
//
// The target is reached from the root one component at a time, never following
// a symbolic link, and a folder is emptied through descriptors of the folders
// inside it (openat with O_NOFOLLOW | O_DIRECTORY, unlinkat), never by path
// text. So a folder that is swapped for a symbolic link after the target was
// checked, above the target or anywhere inside it, cannot lead the deletion
// outside the target: the link itself is removed, or the walk fails with ELOOP
// or ENOTDIR. A symbolic link inside the target is removed, not followed.
//
// The deletion stays on the target's own mount: a folder inside the target
// that is the root of another mount (a bind mount, even of the same file
// system, a tmpfs, another file system) is never entered, and the walk fails
// there with EBUSY, leaving the mount point and its content alone. A file
// that is a mount point fails its unlink with EBUSY by itself. A folder that
// may not be listed (no read permission) is removed when it is empty, as
// `rm -rf` would; a non-empty one fails the walk with the error of opening it.
//
// The walk is a loop over a list of folders kept on the heap, so its use of the
// call stack does not grow with the depth of the tree, and it holds at most a
// fixed number of folder descriptors (fewer when the process runs short of
// them). Climbing back to a folder whose descriptor it let go, it opens ".." of
// the folder it leaves and requires the device, inode and mount that it saw on
// the way down; a folder moved elsewhere meanwhile fails the walk with ESTALE
// instead of taking it to the folder's new surroundings.

#include <cstddef>
#include <functional>
#include <string>

namespace cleanup {

// Most folder descriptors that one deletion holds at a time.
inline constexpr size_t DELETE_OPEN_FOLDERS = 32;

struct RemoveOptions {
  // Most folder descriptors held at a time; values below 2 count as 2 (the
  // folder being emptied and the one being opened inside it).
  size_t open_folders = DELETE_OPEN_FOLDERS;
  // Called once a folder has been listed and before anything in it is
  // deleted, with its depth below the target (the target itself is 0).
  std::function<void(size_t depth)> listed;
  // Whether the mount ids and mount-root marks that file metadata carries are
  // used; false sees the tree as on a kernel that does not report them.
  bool metadata_mount_ids = true;
};

// Deletes the entry at `canonical`, an absolute path without symbolic links,
// "." or ".." components: a folder with everything in it, anything else by
// itself. An entry that no longer exists (or vanishes meanwhile) counts as
// deleted. Returns 0, or the errno of the first failure; the deletion stops at
// that failure.
int remove_target(const std::string& canonical, const RemoveOptions& options = {});

}  // namespace cleanup
