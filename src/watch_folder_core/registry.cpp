#include "watch_folder_core/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "common/os_error.h"
#include "common/real_path.h"
#include "watch_folder_core/test_seams.h"
#include "common/utf.h"

namespace watch_folder_core {

namespace {

std::atomic<test_seams::EntropySource> g_entropy{&::getentropy};

struct Identity {
  uint64_t dev;
  uint64_t ino;
};

// The same widening at registration and at every check.
Identity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// True when the path holds a zero byte (no system call could name it).
bool has_zero_byte(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// `stat` with links followed; any failure counts as "not a directory".
bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int open_directory(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

constexpr const char* kNotADirectory = "Selected watch folder is not a directory";
constexpr const char* kPoisoned = "Watch-folder registry poisoned";
constexpr const char* kNoLongerAccessible = "Watched folder is no longer accessible";
constexpr const char* kChangedIdentity = "Watched folder changed identity";

}  // namespace

namespace test_seams {
ScopedEntropySource::ScopedEntropySource(EntropySource source) : previous_(g_entropy.exchange(source)) {}
ScopedEntropySource::~ScopedEntropySource() { g_entropy.store(previous_); }
}  // namespace test_seams

Registry& registry() {
  // Never destroyed: the handles still registered are closed by the process's end.
  static Registry* const instance = new Registry;
  return *instance;
}

common::Result<std::string> new_token() {
  std::array<unsigned char, TOKEN_BYTES> bytes{};
  if (g_entropy.load()(bytes.data(), bytes.size()) != 0) {
    const int code = errno;
    std::string text = "Secure randomness unavailable: ";
    text += code > 0 ? "OS Error: " + std::to_string(code) : "errno: did not return a positive value";
    return common::err(std::move(text));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * TOKEN_BYTES);
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0f]);
  }
  return token;
}

common::Result<WatchFolderSelection> register_folder(std::string_view path) {
  if (path.empty() || path[0] != '/' || has_zero_byte(path)) return common::err(kNotADirectory);
  const std::string requested(path);
  if (!is_directory(requested)) return common::err(kNotADirectory);

  auto canonical = common::real_path(requested);
  if (!canonical) {
    return common::err("Selected watch folder could not be resolved: " + common::os_error_text(canonical.error()));
  }
  std::string& real = canonical.value();
  if (!is_directory(real)) return common::err(kNotADirectory);

  common::UniqueFd dir(open_directory(real));
  if (!dir) return common::err("Selected watch folder could not be opened: " + common::os_error_text(errno));

  // The identity is the opened folder's own: a folder swapped in on the path
  // after the open is then caught by the path checks of every later use.
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) {
    return common::err("Selected watch folder could not be inspected: " + common::os_error_text(errno));
  }
  const Identity id = identity_of(st);
  std::string text = common::utf8_lossy(real);

  auto token = new_token();
  if (!token) return common::err(std::move(token.error()));

  Registry& reg = registry();
  {
    common::BreakableGuard guard(reg.mutex);
    if (guard.broken()) return common::err(kPoisoned);
    // A replaced entry (the same 32 random bytes twice) closes its handle here.
    reg.entries.insert_or_assign(token.value(), WatchedDir{std::move(real), id.dev, id.ino, std::move(dir)});
  }
  return WatchFolderSelection{std::move(token.value()), std::move(text)};
}

common::Result<common::UniqueFd> registered_dir(std::string_view token) {
  Registry& reg = registry();
  common::BreakableGuard guard(reg.mutex);
  if (guard.broken()) return common::err(kPoisoned);

  const auto it = reg.entries.find(std::string(token));
  if (it == reg.entries.end()) return common::err("Watch folder is not authorized");
  const WatchedDir& entry = it->second;

  // Only the recorded path is checked, never the handle: success means the path
  // still leads, through no new symbolic link, to the folder opened back then.
  auto fresh = common::real_path(entry.path);
  if (!fresh) return common::err(kNoLongerAccessible);
  if (fresh.value() != entry.path) return common::err(kChangedIdentity);

  struct stat st;
  if (::stat(fresh.value().c_str(), &st) != 0) return common::err(kNoLongerAccessible);
  const Identity id = identity_of(st);
  if (id.dev != entry.dev || id.ino != entry.ino) return common::err(kChangedIdentity);

  common::UniqueFd dup(::fcntl(entry.dir.get(), F_DUPFD_CLOEXEC, 3));
  if (!dup) return common::err("Watched folder handle could not be reused: " + common::os_error_text(errno));
  return dup;
}

void forget(std::string_view token) {
  Registry& reg = registry();
  common::BreakableGuard guard(reg.mutex);
  if (guard.broken()) return;
  // Erasing closes the entry's handle while the mutex is still held.
  reg.entries.erase(std::string(token));
}

}  // namespace watch_folder_core
