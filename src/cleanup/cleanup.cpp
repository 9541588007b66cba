#include "cleanup/cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "cleanup/paths.h"
#include "cleanup/plan.h"
#include "cleanup/remove_tree.h"
#include "cleanup/target_policy.h"
#include "common/os_error.h"
#include "common/unique_fd.h"

namespace cleanup {

namespace {

using common::Err;
using common::ErrorKind;
using common::FatalError;

// Appends what `fd` holds to `text`, up to its end or until `text` holds more
// than `limit` bytes; again after a signal. 0, or the errno of a failed read.
int read_to_end(int fd, size_t limit, std::string& text) {
  char buf[16384];
  while (text.size() <= limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return 0;
}

// The plan file's bytes. The size limit is checked on the metadata first and
// again on what is actually read, in case the file grew in between.
common::Result<std::string, FatalError> read_plan(const std::string& path) {
  if (auto e = nul_in_path(path)) return Err{std::move(*e)};
  const auto too_large = [] {
    return FatalError::message(ErrorKind::InvalidData, "Cleanup plan is too large");
  };
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Err{FatalError::system(errno)};
  if (static_cast<uint64_t>(st.st_size) > MAX_PLAN_BYTES) return Err{too_large()};

  // Without O_NONBLOCK, opening a named pipe waits for a writer that may never
  // come. With it, a pipe without a writer reads as empty, and a read that
  // would wait (a pipe or terminal with nothing to read yet) fails with EAGAIN
  // instead of hanging the run: the plan must be there in full when the run
  // reads it. A regular file reads as it would without the flag.
  const common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Err{FatalError::system(errno)};
  std::string text;
  if (int e = read_to_end(fd.get(), MAX_PLAN_BYTES, text)) return Err{FatalError::system(e)};
  if (text.size() > MAX_PLAN_BYTES) return Err{too_large()};
  return text;
}

// The file `path` below the folder `dir`, read whole.
std::optional<std::string> read_proc_file(int dir, const std::string& path) {
  const common::UniqueFd fd(::openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  if (read_to_end(fd.get(), SIZE_MAX, text) != 0) return std::nullopt;
  return text;
}

// /proc, when it numbers processes as this process's own pid namespace does;
// else none. A namespace made without a /proc of its own keeps the one it was
// made in, where the owner's number belongs to some other process. /proc's
// status of this process lists its number in each namespace from /proc's down
// to its own: this number alone means that /proc is its own namespace's.
common::UniqueFd own_proc() {
  common::UniqueFd proc(::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return {};
  const auto status = read_proc_file(proc.get(), "self/status");
  if (!status) return {};
  const size_t line = status->find("\nNSpid:");
  if (line == std::string::npos) return {};
  const size_t begin = status->find_first_not_of(" \t", line + 7);
  const size_t end = status->find('\n', line + 1);
  if (begin == std::string::npos || end == std::string::npos || begin > end) return {};
  if (std::string_view(*status).substr(begin, end - begin) != std::to_string(::getpid())) return {};
  return proc;
}

// Whether `proc` (this namespace's /proc) shows `pid` as a zombie (ended, not
// yet reaped by its parent) or as dead, with no thread of it still running.
// The first thread of a process shows as a zombie too once it has ended while
// other threads go on, and those may still hold files: the thread count tells
// the two apart. When /proc cannot tell (not readable, the id gone meanwhile),
// the answer is no, and the probe with signal 0 alone decides.
bool has_ended(int proc, int32_t pid) {
  const auto text = read_proc_file(proc, std::to_string(pid) + "/stat");
  if (!text) return false;
  const std::string_view stat(*text);
  // "pid (name) state ppid ...": the name may hold spaces and parentheses, so
  // the fields start after the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return false;
  std::vector<std::string_view> fields;  // from the state on
  for (size_t at = close + 1; at < stat.size();) {
    if (stat[at] == ' ' || stat[at] == '\n') {
      ++at;
      continue;
    }
    const size_t end = std::min(stat.find_first_of(" \n", at), stat.size());
    fields.push_back(stat.substr(at, end - at));
    at = end;
  }
  // The thread count is the 20th field of the line, the 18th from the state.
  if (fields.size() < 18) return false;
  const bool ended = fields[0] == "Z" || fields[0] == "X";
  return ended && (fields[17] == "0" || fields[17] == "1");
}

std::optional<std::string> canonical_home() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  auto resolved = canonicalize(*home);
  if (!resolved.ok()) return std::nullopt;
  return std::move(resolved).value();
}

}  // namespace

common::ProcessResult run(uint32_t owner_pid, const std::string& plan_path) {
  return run(owner_pid, plan_path, [](int32_t pid) { return wait_for_owner(pid); });
}

common::ProcessResult run(uint32_t owner_pid, const std::string& plan_path, const OwnerWait& wait) {
  auto text = read_plan(plan_path);
  if (!text.ok()) return Err{std::move(text).error()};
  auto plan = parse_plan(text.value());
  if (!plan.ok()) return Err{FatalError::json(ErrorKind::InvalidData, std::move(plan).error())};

  // The plan is consumed once it has been read, whatever happens next.
  if (::unlink(plan_path.c_str()) != 0) return Err{FatalError::system(errno)};

  const std::vector<std::string>& entries = plan.value();
  if (entries.empty() || entries.size() > MAX_CLEANUP_TARGETS)
    return Err{FatalError::message(ErrorKind::InvalidData, "Invalid cleanup target count")};

  // Every target passes before anything is deleted.
  TargetPolicy policy(canonical_home());
  std::vector<std::string> targets;
  for (const std::string& entry : entries) {
    auto accepted = policy.accept(entry);
    if (!accepted.ok()) return Err{std::move(accepted).error()};
    targets.push_back(std::move(accepted).value());
  }

  // The owner's id goes on bit for bit: an id of 2^31 or more arrives negative.
  if (!wait(static_cast<int32_t>(owner_pid)))
    return Err{FatalError::message(ErrorKind::TimedOut, "Owner process did not exit")};

  std::string failures;
  for (const std::string& target : targets) {
    const int rc = remove_target(target);
    if (rc == 0) continue;
    if (!failures.empty()) failures += "; ";
    failures += display_path(target) + ": " + common::os_error_text(rc);
  }
  if (!failures.empty()) return Err{FatalError::message(ErrorKind::Other, std::move(failures))};
  return common::Ok{};
}

bool wait_for_owner(int32_t pid, WaitLimits limits) {
  if (pid < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + limits.limit;
  std::optional<common::UniqueFd> proc;  // looked for once the owner is found running
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return true;
    // A process that has ended holds no files, even before its parent has
    // collected it; only this namespace's /proc shows which one that is.
    if (!proc) proc = own_proc();
    if (proc->valid() && has_ended(proc->get(), pid)) return true;
    std::this_thread::sleep_for(limits.interval);
  }
}

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::string(home);
}

}  // namespace cleanup
