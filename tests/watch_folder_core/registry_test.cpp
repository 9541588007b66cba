// The folder registry against real folders: registration checks, tokens,
// identity checks on every use, forgetting, injected faults and descriptors.

#include "watch_folder_core/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/os_error.h"
#include "support/process.h"
#include "fixtures.h"
#include "watch_folder_core/test_seams.h"

namespace wfc = watch_folder_core;
using testsupport::TempDir;
using watch_test::count_open_fds;
using watch_test::make_dir;
using watch_test::real_path;

namespace {

size_t registry_size() {
  auto& reg = wfc::registry();
  common::BreakableGuard g(reg.mutex);
  return reg.entries.size();
}

std::string register_ok(const std::string& path) {
  auto r = wfc::register_folder(path);
  if (!r) throw std::runtime_error("register " + path + ": " + r.error());
  return r.value().token;
}

std::string dir_error(const std::string& token) {
  auto r = wfc::registered_dir(token);
  return r ? std::string("ok") : r.error();
}

TEST(Register, RefusesWhatIsNotAnAbsoluteDirectory) {
  TempDir t;
  t.write_file("file", "x");
  make_dir(t / "sub");
  symlink((t / "missing").c_str(), (t / "dangling").c_str());
  const std::string with_zero = t.path() + std::string("\0/sub", 5);
  const size_t before = registry_size();
  for (const std::string& path : {std::string(""), std::string("relative/dir"), std::string("."),
                                   t / "file", t / "dangling", t / "missing", with_zero}) {
    auto r = wfc::register_folder(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "Selected watch folder is not a directory") << path;
  }
  EXPECT_EQ(registry_size(), before);
}

TEST(Register, ReturnsTheCanonicalPathOfLinksAndDots) {
  TempDir t;
  make_dir(t / "real");
  symlink((t / "real").c_str(), (t / "link").c_str());
  const std::string canonical = real_path(t / "real");
  for (const std::string& path : {t / "link", t / "real/", t / "real/./", t / "real/../real", t.path() + "//real"}) {
    auto r = wfc::register_folder(path);
    ASSERT_TRUE(r) << path << ": " << r.error();
    EXPECT_EQ(r.value().path, canonical) << path;
    EXPECT_EQ(dir_error(r.value().token), "ok");
    wfc::forget(r.value().token);
  }
}

TEST(Register, PathTextReplacesInvalidUtf8) {
  TempDir t;
  // "\xE2\x82" is the start of a three-byte sequence cut short: one U+FFFD.
  make_dir(t.path() + "/a\xE2\x82" "b\xFF");
  auto r = wfc::register_folder(t.path() + "/a\xE2\x82" "b\xFF");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().path, real_path(t.path()) + "/a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // The entry keeps the system's bytes, so the folder is still found.
  EXPECT_EQ(dir_error(r.value().token), "ok");
  wfc::forget(r.value().token);
}

TEST(Register, UnopenableFolderIsRefused) {
  TempDir t;
  make_dir(t / "closed");
  chmod((t / "closed").c_str(), 0);
  const size_t before = registry_size();
  const int fds = count_open_fds();
  auto r = [&] {
    watch_test::PermissionChecksEnforced as_any_user;
    return wfc::register_folder(t / "closed");
  }();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Selected watch folder could not be opened: " + common::os_error_text(EACCES));
  EXPECT_EQ(registry_size(), before);
  EXPECT_EQ(count_open_fds(), fds);
}

TEST(Token, IsSixtyFourLowercaseHexDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto t = wfc::new_token();
    ASSERT_TRUE(t);
    ASSERT_EQ(t.value().size(), 64u);
    EXPECT_EQ(t.value().find_first_not_of("0123456789abcdef"), std::string::npos) << t.value();
    seen.insert(t.value());
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Token, WritesBytesInOrderHighNibbleFirst) {
  wfc::test_seams::ScopedEntropySource fixed(+[](void* buf, size_t len) {
    auto* b = static_cast<unsigned char*>(buf);
    for (size_t i = 0; i < len; ++i) b[i] = static_cast<unsigned char>(i * 8 + 1);
    return 0;
  });
  auto t = wfc::new_token();
  ASSERT_TRUE(t);
  EXPECT_EQ(t.value(), "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9");
}

TEST(Token, EntropyFailureIsReportedAndRegistersNothing) {
  TempDir t;
  struct Case {
    int (*source)(void*, size_t);
    const char* text;
  };
  const Case cases[] = {
      {+[](void*, size_t) { errno = EIO; return -1; }, "Secure randomness unavailable: OS Error: 5"},
      {+[](void*, size_t) { errno = 0; return -1; },
       "Secure randomness unavailable: errno: did not return a positive value"},
  };
  for (const Case& c : cases) {
    wfc::test_seams::ScopedEntropySource failing(c.source);
    auto token = wfc::new_token();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), c.text);
    const size_t before = registry_size();
    const int fds = count_open_fds();
    auto r = wfc::register_folder(t.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(registry_size(), before);
    EXPECT_EQ(count_open_fds(), fds);
  }
}

TEST(RegisteredDir, TokensAreComparedExactly) {
  TempDir t;
  const std::string token = register_ok(t.path());
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const std::string& other : {upper, " " + token, token + " ", token + "\n", token.substr(0, 63), token + "0",
                                   std::string(""), std::string(64, '0')}) {
    EXPECT_EQ(dir_error(other), "Watch folder is not authorized") << other;
  }
  EXPECT_EQ(dir_error(token), "ok");
  wfc::forget(token);
}

TEST(RegisteredDir, GivesAnIndependentCloseOnExecDuplicate) {
  TempDir t;
  t.write_file("f", "x");
  const std::string token = register_ok(t.path());
  auto dup = wfc::registered_dir(token);
  ASSERT_TRUE(dup);
  EXPECT_GE(dup.value().get(), 3);
  EXPECT_TRUE(fcntl(dup.value().get(), F_GETFD) & FD_CLOEXEC);
  // Forgetting the token closes the recorded handle, not the caller's duplicate.
  wfc::forget(token);
  struct stat st;
  EXPECT_EQ(fstatat(dup.value().get(), "f", &st, 0), 0);
  EXPECT_EQ(dir_error(token), "Watch folder is not authorized");
}

TEST(RegisteredDir, ChecksTheRecordedPathEveryTime) {
  TempDir t;
  const std::string base = real_path(t.path());
  const std::string folder = base + "/w";
  const std::string token = [&] { make_dir(folder); return register_ok(folder); }();
  auto mv = [](const std::string& a, const std::string& b) { ASSERT_EQ(rename(a.c_str(), b.c_str()), 0); };

  mv(folder, base + "/moved");
  EXPECT_EQ(dir_error(token), "Watched folder is no longer accessible");
  // A symbolic link under the old name leads to the same folder, but not by the recorded path.
  ASSERT_EQ(symlink((base + "/moved").c_str(), folder.c_str()), 0);
  EXPECT_EQ(dir_error(token), "Watched folder changed identity");
  ASSERT_EQ(unlink(folder.c_str()), 0);
  // Moved away and back: the same folder on the same path again.
  mv(base + "/moved", folder);
  EXPECT_EQ(dir_error(token), "ok");
  // Replaced by another folder of the same name.
  mv(folder, base + "/old");
  make_dir(folder);
  EXPECT_EQ(dir_error(token), "Watched folder changed identity");
  // The failure persists, and nothing removed the entry: restoring it works.
  EXPECT_EQ(dir_error(token), "Watched folder changed identity");
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  mv(base + "/old", folder);
  EXPECT_EQ(dir_error(token), "ok");
  // Removed.
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  EXPECT_EQ(dir_error(token), "Watched folder is no longer accessible");
  wfc::forget(token);
}

TEST(RegisteredDir, ALinkInAParentComponentChangesIdentity) {
  TempDir t;
  const std::string base = real_path(t.path());
  make_dir(base + "/a");
  make_dir(base + "/a/w");
  const std::string token = register_ok(base + "/a/w");
  ASSERT_EQ(rename((base + "/a").c_str(), (base + "/b").c_str()), 0);
  ASSERT_EQ(symlink("b", (base + "/a").c_str()), 0);
  EXPECT_EQ(dir_error(token), "Watched folder changed identity");
  wfc::forget(token);
}

// The folder is swapped for another one while registration opens its handle.
// The identity on record must be that of the folder the handle is on, so that
// the path checks notice the swap; and once the first folder is back on the
// path, the handle that is given out is on it.
TEST(RegisteredDir, ASwapDuringTheOpenIsCaught) {
  TempDir t;
  const std::string base = real_path(t.path());
  const std::string folder = base + "/w", other = base + "/x";
  make_dir(folder);
  make_dir(other);
  t.write_file("w/first", "");
  t.write_file("x/second", "");
  auto exchange = [&] { return renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0; };

  // A permission event holds the open of "w" until we answer it: the swap is
  // made while the open waits, after its path has been resolved.
  const int fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (fan < 0) GTEST_SKIP() << "fanotify permission events are not available: " << std::strerror(errno);
  if (fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, folder.c_str()) != 0) {
    const int code = errno;
    close(fan);
    GTEST_SKIP() << "fanotify cannot watch opens of a folder here: " << std::strerror(code);
  }
  std::atomic<bool> registered{false};
  bool swapped = false;
  std::thread listener([&] {
    while (!registered) {
      pollfd p{fan, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      alignas(fanotify_event_metadata) char buf[4096];
      const ssize_t n = read(fan, buf, sizeof buf);
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buf);
      for (ssize_t len = n; FAN_EVENT_OK(event, len); event = FAN_EVENT_NEXT(event, len)) {
        if (!swapped) swapped = exchange();
        // Every open is let through: the registration must not hang on us.
        fanotify_response allow{event->fd, FAN_ALLOW};
        (void)!write(fan, &allow, sizeof allow);
        if (event->fd >= 0) close(event->fd);
      }
    }
  });
  auto selection = wfc::register_folder(folder);
  registered = true;
  listener.join();
  close(fan);
  ASSERT_TRUE(swapped) << "the open of the folder was not seen";
  ASSERT_TRUE(selection) << selection.error();
  const std::string token = selection.value().token;

  // "w" is now the other folder, while the handle is on the first one.
  EXPECT_EQ(dir_error(token), "Watched folder changed identity");
  ASSERT_TRUE(exchange());
  auto dir = wfc::registered_dir(token);
  ASSERT_TRUE(dir) << dir.error();
  struct stat st;
  EXPECT_EQ(fstatat(dir.value().get(), "first", &st, 0), 0);
  wfc::forget(token);
}

TEST(Forget, SameFolderTwiceGivesTwoIndependentTokens) {
  TempDir t;
  const std::string first = register_ok(t.path());
  const std::string second = register_ok(t.path());
  EXPECT_NE(first, second);
  EXPECT_EQ(dir_error(first), "ok");
  wfc::forget(first);
  EXPECT_EQ(dir_error(first), "Watch folder is not authorized");
  EXPECT_EQ(dir_error(second), "ok");
  // Forgetting twice, or a token never handed out, does nothing.
  wfc::forget(first);
  wfc::forget("never-registered");
  EXPECT_EQ(dir_error(second), "ok");
  wfc::forget(second);
}

TEST(Descriptors, NoneLeakOnAnyPath) {
  TempDir t;
  t.write_file("file", "x");
  make_dir(t / "w");
  const int before = count_open_fds();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 5; ++i) tokens.push_back(register_ok(t / "w"));
    EXPECT_EQ(count_open_fds(), before + 5);  // one handle per registration
    (void)wfc::register_folder(t / "file");
    (void)wfc::register_folder(t / "missing");
    (void)wfc::registered_dir("unknown");
    { auto dup = wfc::registered_dir(tokens[0]); ASSERT_TRUE(dup); }
    ASSERT_EQ(rename((t / "w").c_str(), (t / "x").c_str()), 0);
    (void)wfc::registered_dir(tokens[1]);  // no longer accessible
    make_dir(t / "w");
    (void)wfc::registered_dir(tokens[2]);  // changed identity
    ASSERT_EQ(rmdir((t / "w").c_str()), 0);
    ASSERT_EQ(rename((t / "x").c_str(), (t / "w").c_str()), 0);
    for (const auto& tok : tokens) wfc::forget(tok);
    EXPECT_EQ(count_open_fds(), before);
  }
}

TEST(Descriptors, ExhaustionFailsCleanlyAndChangesNothing) {
  TempDir t;
  const std::string token = register_ok(t.path());
  const size_t before = registry_size();
  const std::string emfile = common::os_error_text(EMFILE);
  std::string reg_error, dup_error;
  {
    watch_test::DescriptorExhaustion exhausted;
    auto r = wfc::register_folder(t.path());
    reg_error = r ? "ok" : r.error();
    dup_error = dir_error(token);
  }
  EXPECT_EQ(reg_error, "Selected watch folder could not be opened: " + emfile);
  EXPECT_EQ(dup_error, "Watched folder handle could not be reused: " + emfile);
  EXPECT_EQ(registry_size(), before);
  EXPECT_EQ(dir_error(token), "ok");
  wfc::forget(token);
}

// A broken registry mutex stays broken for the rest of the process, so this
// runs in a child process of its own.
TEST(RegistryDeathTest, BrokenMutexRefusesRegistrationsAndIgnoresForget) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir t;
  EXPECT_EXIT(
      {
        const std::string token = register_ok(t.path());
        try {
          common::BreakableGuard g(wfc::registry().mutex);
          throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        const int fds = count_open_fds();
        auto r = wfc::register_folder(t.path());
        bool ok = !r && r.error() == "Watch-folder registry poisoned" && count_open_fds() == fds;
        ok = ok && dir_error(token) == "Watch-folder registry poisoned";
        wfc::forget(token);  // ignored: the entry and its handle stay
        ok = ok && count_open_fds() == fds && dir_error(token) == "Watch-folder registry poisoned";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
