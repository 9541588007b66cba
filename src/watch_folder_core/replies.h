#pragma once
// The watch folders' reply records and their JSON writers. Each record becomes
// a json::Value object; objects keep their keys sorted, so the owner sees
// "path" before "token", "mtime" "name" "size", and "body" before "status".
// The conversions cannot fail.

#include <cstdint>
#include <string>

#include "json/value.h"

namespace watch_folder_core {

// The result of registering a folder.
struct WatchFolderSelection {
  std::string token;  // 64 lowercase hexadecimal digits
  std::string path;   // canonical path as UTF-8 text (invalid bytes replaced)

  json::Value serialize() const;
};

// One regular file of a listing.
struct WatchEntry {
  std::string name;    // the directory's own bytes, valid UTF-8
  uint64_t size = 0;   // bytes
  uint64_t mtime = 0;  // modified_millis of the modification time

  json::Value serialize() const;
};

// The result of an upload: the backend's status and its parsed JSON reply.
// The upload keeps the reply as the compact text the writer would give it
// (json::CompactText), so that a large reply is neither held as a tree nor
// copied on its way to the response line.
struct WatchFolderUploadReply {
  uint16_t status = 0;
  json::Value body;

  json::Value serialize() const;
};

}  // namespace watch_folder_core
