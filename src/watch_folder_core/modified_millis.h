#pragma once
// The one rule by which a file's modification time becomes a number, shared by
// the listing and by both checks of an upload.

#include <sys/stat.h>

#include <cstdint>

namespace watch_folder_core {

// Whole milliseconds since the Unix epoch: seconds * 1000 + nanoseconds /
// 1,000,000 (truncating). 0 when the time lies before the epoch (or exactly on
// it) and when it cannot be represented (nanoseconds out of range, or more
// milliseconds than 64 bits hold).
uint64_t modified_millis(const struct timespec& mtime);
uint64_t modified_millis(const struct stat& st);

}  // namespace watch_folder_core
