#pragma once
// The folder registry: the folders the user chose through the owner, each
// behind a random token that is the whole authority to read it.
//
// Threads: any request thread may call these concurrently. The registry mutex
// guards the map; `register_folder` holds it only to insert, `registered_dir`
// holds it across its path checks and the duplicate (so no `forget` can close
// the recorded handle in between), `forget` holds it while closing the removed
// handle. No other lock is taken under it. A holder that ends by an unexpected
// failure leaves it broken for the rest of the process.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/breakable_mutex.h"
#include "common/result.h"
#include "common/thread_annotations.h"
#include "watch_folder_core/replies.h"
#include "common/unique_fd.h"

namespace watch_folder_core {

inline constexpr size_t TOKEN_BYTES = 32;

// One registry entry.
struct WatchedDir {
  std::string path;  // canonical path exactly as the system returned it (raw bytes)
  uint64_t dev = 0;  // device number at registration
  uint64_t ino = 0;  // inode number at registration
  common::UniqueFd dir;      // read-only, close-on-exec directory handle; never given out
};

struct Registry {
  common::BreakableMutex mutex;
  std::unordered_map<std::string, WatchedDir> entries GUARDED_BY(mutex);
};

// The process-wide registry, created empty on first use (thread-safe) and kept
// until the process ends.
Registry& registry();

// Checks `path` (absolute, a directory with links followed), canonicalises it,
// opens a handle on it, records the handle's own identity (fstat) and returns a
// new token with the canonical path as text. Errors: "Selected watch folder is
// not a directory", "Selected watch folder could not be resolved: <os error>",
// "... could not be opened: <os error>", "... could not be inspected: <os
// error>", "Secure randomness unavailable: ...", "Watch-folder registry
// poisoned". A failure changes nothing and closes whatever it opened.
common::Result<WatchFolderSelection> register_folder(std::string_view path);

// A new directory handle on the folder registered under `token` (exact
// comparison), owned by the caller, after checking that the recorded path still
// canonicalises to itself and still names the same device and inode. Errors:
// "Watch-folder registry poisoned", "Watch folder is not authorized", "Watched
// folder is no longer accessible", "Watched folder changed identity", "Watched
// folder handle could not be reused: <os error>". A failure removes nothing.
common::Result<common::UniqueFd> registered_dir(std::string_view token);

// Drops `token`'s entry and closes its handle; unknown tokens and a broken
// registry are ignored. Never fails.
void forget(std::string_view token);

// 32 bytes from the entropy source as 64 lowercase hexadecimal digits, or
// "Secure randomness unavailable: OS Error: N" (or "...: errno: did not return
// a positive value").
common::Result<std::string> new_token();

}  // namespace watch_folder_core
