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

#include <string>

namespace cleanup {

// Deletes the entry at `canonical`, an absolute path without symbolic links,
// "." or ".." components: a folder with everything in it, anything else by
// itself. An entry that no longer exists (or vanishes meanwhile) counts as
// deleted. Returns 0, or the errno of the first failure; the deletion stops at
// that failure.
int remove_target(const std::string& canonical);

}  // namespace cleanup
