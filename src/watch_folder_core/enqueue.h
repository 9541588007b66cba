#pragma once
// Upload of one file of a registered folder to the owner's backend, as a
// multipart/form-data POST to the backend base URL with its path set to
// "/batch/enqueue".
//
// Runs on the calling request thread and blocks it until the backend has
// answered, a time-out has expired or a step has failed. Holds the registry
// mutex only while `registered_dir` runs, never during the transfer; shares
// nothing with other uploads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "watch_folder_core/http_upload.h"
#include "watch_folder_core/replies.h"

namespace watch_folder_core {

// Every check happens before anything is sent: the token (the registry's own
// text), the entry name, the open file (regular, `expected_size`,
// `expected_mtime`), the backend URL and the credential rule; then the file is
// streamed, checked around every read. Error texts are whole sentences such as
// "Watched file changed after it was scanned" or "Watch-folder upload failed".
// A file held under another process's lease is waited for, sleeping between
// tries, at most `timeouts.open`. `timeouts` exists for tests; production
// passes none.
common::Result<WatchFolderUploadReply> enqueue_to(std::string backend_url, std::optional<std::string> authorization,
                                                  std::string token, std::string name, uint64_t expected_size,
                                                  uint64_t expected_mtime, std::vector<std::string> langs,
                                                  std::optional<std::string> voice_id, bool preserve_bg,
                                                  const UploadTimeouts& timeouts = {});

}  // namespace watch_folder_core
