#include "watch_folder_core/enqueue.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "common/os_error.h"
#include "json/reader.h"
#include "watch_folder_core/modified_millis.h"
#include "watch_folder_core/multipart.h"
#include "watch_folder_core/registry.h"
#include "watch_folder_core/snapshot_reader.h"
#include "common/unique_fd.h"
#include "watch_folder_core/upload_rules.h"

namespace watch_folder_core {
namespace {

// openat2 with `flags`, resolving `name` only below `dir` (symbolic links are
// followed while they stay inside it); an interrupted call is made again.
// The descriptor, or -1 with errno set.
long openat2_beneath(int dir, const std::string& name, uint64_t flags) {
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH;
  long fd;
  do {
    fd = syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `name` below the folder: symbolic links are followed only while they
// stay inside it. Non-blocking, so that a named pipe cannot hold the open; the
// flag is cleared once the entry is known to be a regular file.
//
// EAGAIN (EWOULDBLOCK) comes back while another process holds a lease on the
// file (our attempt asks it to let go), or when a rename raced the walk below
// the folder. Both are tried again, after sleeps that grow from 1 ms to 50 ms,
// until `wait` has passed; then the error is reported.
common::Result<common::UniqueFd> open_beneath(int dir, const std::string& name, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause{1};
  for (;;) {
    long fd = openat2_beneath(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) return common::UniqueFd(static_cast<int>(fd));
    if (errno == EAGAIN) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return common::err(common::os_error_text(EAGAIN));
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
      continue;
    }
    if (errno == EXDEV) return common::err("a path led outside of the filesystem");
    return common::err(common::os_error_text(errno));
  }
}

// Whether `name`, resolved below the folder as open_beneath resolves it, leads
// to something other than a regular file. An open that failed may have failed
// because of what the entry is (a socket cannot be opened at all; a device on a
// file system that forbids devices is refused): such an entry is reported by
// its kind, not by the open's error. Looking needs no permission on the entry
// itself and never opens it for reading.
bool leads_to_other_than_a_file(int dir, const std::string& name) {
  long fd = openat2_beneath(dir, name, O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  common::UniqueFd entry(static_cast<int>(fd));
  struct stat st {};
  return fstat(entry.get(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

common::Result<WatchFolderUploadReply> enqueue_to(std::string backend_url, std::optional<std::string> authorization,
                                                  std::string token, std::string name, uint64_t expected_size,
                                                  uint64_t expected_mtime, std::vector<std::string> langs,
                                                  std::optional<std::string> voice_id, bool preserve_bg,
                                                  const UploadTimeouts& timeouts) {
  auto dir = registered_dir(token);
  if (!dir) return common::err(std::move(dir).error());

  if (!validate_entry_name(name)) return common::err("Invalid watch-folder entry name");

  auto file = open_beneath(dir->get(), name, timeouts.open);
  if (!file) {
    if (leads_to_other_than_a_file(dir->get(), name)) return common::err("Watched entry is not a regular file");
    return common::err("Watched file could not be opened: " + file.error());
  }

  struct stat st {};
  if (fstat(file->get(), &st) != 0) return common::err("Watched file could not be inspected: " + common::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return common::err("Watched entry is not a regular file");
  if (static_cast<uint64_t>(st.st_size) != expected_size || modified_millis(st) != expected_mtime)
    return common::err("Watched file changed after it was scanned");
  int flags = fcntl(file->get(), F_GETFL);
  if (flags >= 0) fcntl(file->get(), F_SETFL, flags & ~O_NONBLOCK);

  std::string_view content_type = upload_mime_type(name);

  auto target = upload_url(backend_url);
  if (!target) return common::err("Invalid watch-folder backend URL");

  bool with_auth = authorization && !authorization->empty();
  if (target->scheme == "http" && with_auth && !is_loopback_host(*target->host))
    return common::err("Credentialed watch-folder uploads require HTTPS outside loopback");

  auto boundary = new_boundary();
  if (!boundary) return common::err("Watch-folder upload client could not start");
  MultipartBody body(std::move(boundary).value());
  auto reader = std::make_shared<SnapshotReader>(expected_size, expected_mtime, std::move(file).value());
  body.add_file("video", name, content_type, expected_size, [reader](char* buf, size_t n) -> common::Result<size_t> {
    auto r = reader->read(std::span<char>(buf, n));
    if (!r) return common::err("the file could not be read");
    return *r;
  });
  std::string joined;
  for (size_t i = 0; i < langs.size(); ++i) {
    if (i) joined += ',';
    joined += langs[i];
  }
  body.add_text("langs", joined);
  body.add_text("preserve_bg", preserve_bg ? "true" : "false");
  if (voice_id && !voice_id->empty()) body.add_text("voice_id", *voice_id);
  body.finish();

  auto reply = post_multipart(*target, with_auth ? authorization : std::nullopt, body, timeouts);
  if (!reply) {
    switch (reply.error()) {
      case HttpFailure::ClientStart:
        return common::err("Watch-folder upload client could not start");
      case HttpFailure::Send:
        return common::err("Watch-folder upload failed");
      case HttpFailure::InvalidReply:
        return common::err("Watch-folder backend returned an invalid response");
    }
  }
  auto compact = json::read_compact(reply->body);
  if (!compact) return common::err("Watch-folder backend returned an invalid response");
  return WatchFolderUploadReply{reply->status, json::Value(json::CompactText(std::move(compact).value()))};
}

}  // namespace watch_folder_core
