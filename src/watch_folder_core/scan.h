#pragma once
// Listing of the regular files directly inside a registered folder.
//
// Runs on the caller's thread. The registry mutex is held only inside
// registered_dir; the listing itself reads through descriptors of its own, so
// listings of one folder run side by side and a concurrent `forget` does not
// cut one short.

#include <string_view>
#include <vector>

#include "common/result.h"
#include "watch_folder_core/replies.h"

namespace watch_folder_core {

// The regular files (directory-entry type DT_REG; never through a symbolic
// link, never in subfolders) of the folder registered under `token`, in
// directory order, with names that are valid UTF-8. Errors: those of
// registered_dir unchanged, and "Watched folder is unreadable: <os error>" when
// the listing cannot be opened. Once the listing has started nothing is
// reported: a read error ends it with what was gathered, and an entry that
// cannot be inspected is left out.
common::Result<std::vector<WatchEntry>> scan(std::string_view token);

}  // namespace watch_folder_core
