/*
 * Builds a JSON object for each reply record, one key per field; the upload status is widened to
 * uint64_t before it is stored beside the body.
 */
#include "watch_folder_core/replies.h"

namespace watch_folder_core {

json::Value WatchFolderSelection::serialize() const {
  json::Object o;
  o.emplace("token", token);
  o.emplace("path", path);
  return o;
}

json::Value WatchEntry::serialize() const {
  json::Object o;
  o.emplace("name", name);
  o.emplace("size", size);
  o.emplace("mtime", mtime);
  return o;
}

json::Value WatchFolderUploadReply::serialize() const {
  json::Object o;
  o.emplace("status", static_cast<uint64_t>(status));
  o.emplace("body", body);
  return o;
}

}  // namespace watch_folder_core
