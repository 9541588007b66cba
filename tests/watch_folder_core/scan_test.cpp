// Listing a registered folder: what is listed, what is left out, the times,
// concurrency, and the reply records' JSON form.

#include "watch_folder_core/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "common/os_error.h"
#include "fixtures.h"
#include "support/process.h"
#include "watch_folder_core/registry.h"

namespace wfc = watch_folder_core;
using testsupport::TempDir;

namespace {

// Runs a scan and keys its entries by name, so comparisons do not depend on the order the
// directory yields them. A failed scan records a test failure with its error text and returns an
// empty map. Later `.at()` calls then throw instead of passing. If a name repeats, `emplace` keeps
// the first entry.
std::map<std::string, wfc::WatchEntry> scan_by_name(const std::string& token) {
  auto r = wfc::scan(token);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  std::map<std::string, wfc::WatchEntry> out;
  if (r) {
    for (auto& e : r.value()) out.emplace(e.name, e);
  }
  return out;
}

// Registers the folder and returns its token. On failure it records the error and returns an empty
// string, which later scans treat as an unknown token.
std::string register_ok(const std::string& path) {
  auto r = wfc::register_folder(path);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? r.value().token : "";
}

TEST(Scan, ListsRegularFilesOnly) {
  TempDir t;
  t.write_file("video.mp4", "12345");
  t.write_file(".hidden", "");
  t.write_file("caf\xC3\xA9 \xF0\x9F\x8E\xAC.mov", "abc");
  t.write_file("bad\xFFname", "skipped");
  watch_test::make_dir(t / "sub");
  t.write_file("sub/nested.mp4", "never listed");
  symlink("video.mp4", (t / "link-to-file").c_str());
  symlink("sub", (t / "link-to-dir").c_str());
  symlink("/etc/passwd", (t / "link-outside").c_str());
  mkfifo((t / "pipe").c_str(), 0644);
  watch_test::make_socket_file(t / "socket");
  const std::string token = register_ok(t.path());

  // Only the three regular files directly in the folder are expected. Contents of the
  // subdirectory, every symlink (including one to a listed file), the fifo and the socket are all
  // absent. So is the name containing byte 0xFF, a byte that never occurs in UTF-8.
  const auto listed = scan_by_name(token);
  std::vector<std::string> names;
  for (auto& [name, e] : listed) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "caf\xC3\xA9 \xF0\x9F\x8E\xAC.mov", "video.mp4"}));
  EXPECT_EQ(listed.at("video.mp4").size, 5u);
  EXPECT_EQ(listed.at(".hidden").size, 0u);
  EXPECT_EQ(listed.at("video.mp4").mtime, watch_test::mtime_millis_of(t / "video.mp4"));
  // Drops the registration so the token does not outlive the temporary folder.
  wfc::forget(token);
}

TEST(Scan, EmptyFolderGivesEmptyList) {
  TempDir t;
  const std::string token = register_ok(t.path());
  auto r = wfc::scan(token);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r.value().empty());
  wfc::forget(token);
}

TEST(Scan, ModificationTimesInWholeMilliseconds) {
  TempDir t;
  struct Case {
    const char* name;
    int64_t sec;
    long nsec;
    uint64_t mtime;
  };
  // Times before the epoch report 0, including -1 s + 0.5 s = -0.5 s. Sub-millisecond parts are
  // truncated, not rounded: 1 s + 999,999 ns gives 1000 and 1 s + 500,000,000 ns gives 1500.
  const Case cases[] = {
      {"before-epoch", -86400, 0, 0},
      {"half-second-before-epoch", -1, 500'000'000, 0},
      {"at-epoch", 0, 0, 0},
      {"one-and-a-half", 1, 500'000'000, 1500},
      {"truncated", 1, 999'999, 1000},
      {"recent", 1'700'000'000, 123'456'789, 1'700'000'000'123},
  };
  for (const Case& c : cases) {
    t.write_file(c.name, "x");
    watch_test::set_mtime(t / c.name, c.sec, c.nsec);
  }
  const std::string token = register_ok(t.path());
  const auto listed = scan_by_name(token);
  for (const Case& c : cases) {
    ASSERT_TRUE(listed.count(c.name)) << c.name;
    EXPECT_EQ(listed.at(c.name).mtime, c.mtime) << c.name;
  }
  wfc::forget(token);
}

TEST(Scan, ErrorsBeforeTheListing) {
  EXPECT_EQ(wfc::scan("not-a-token").error(), "Watch folder is not authorized");
  TempDir t;
  watch_test::make_dir(t / "w");
  const std::string token = register_ok(t / "w");
  // Removing the folder after registration must give a different error from an unregistered token.
  rmdir((t / "w").c_str());
  EXPECT_EQ(wfc::scan(token).error(), "Watched folder is no longer accessible");
  wfc::forget(token);
}

TEST(Scan, UnreadableFolderIsReported) {
  TempDir t;
  const std::string token = register_ok(t.path());
  // Mode 0300 leaves the owner write and search but not read, so listing the directory fails with
  // EACCES.
  chmod(t.path().c_str(), 0300);  // searchable, not readable
  // Counting descriptors before and after checks that the failing scan closes whatever it opened.
  const int fds = watch_test::count_open_fds();
  // The lambda scopes the helper object to the scan call alone, so it is gone before permissions
  // are restored.
  auto r = [&] {
    watch_test::PermissionChecksEnforced as_any_user;
    return wfc::scan(token);
  }();
  // Restores access before any ASSERT can return, so the temporary folder can still be deleted.
  chmod(t.path().c_str(), 0700);
  EXPECT_EQ(watch_test::count_open_fds(), fds);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Watched folder is unreadable: " + common::os_error_text(EACCES));
  wfc::forget(token);
}

TEST(Scan, ListingsAreIndependentOfEachOtherAndOfTheHandle) {
  TempDir t;
  for (int i = 0; i < 300; ++i) t.write_file("f" + std::to_string(i), "");
  const std::string token = register_ok(t.path());
  // Each thread adds only to its own slot, so no two threads write the same counter. Five rounds
  // over 300 files must total 1500 per thread. A failed scan adds 0 and shows up as a short count.
  std::vector<size_t> counts(6);
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < counts.size(); ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < 5; ++round) {
          auto r = wfc::scan(token);
          counts[i] += r ? r.value().size() : 0;
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  for (size_t c : counts) EXPECT_EQ(c, 5u * 300u);
  wfc::forget(token);
}

TEST(Replies, SerializeToSortedObjects) {
  const json::Value selection = wfc::WatchFolderSelection{"ab12", "/tmp/x"}.serialize();
  EXPECT_EQ(selection, json::Value(json::Object{{"path", "/tmp/x"}, {"token", "ab12"}}));

  // The largest `uint64_t` checks that sizes survive serialization without narrowing.
  const uint64_t big = 18'446'744'073'709'551'615u;
  const json::Value entry = wfc::WatchEntry{"a.mp4", big, 1500}.serialize();
  EXPECT_EQ(entry, json::Value(json::Object{{"mtime", uint64_t{1500}}, {"name", "a.mp4"}, {"size", big}}));
  std::vector<std::string> keys;
  for (auto& [k, v] : entry.as<json::Object>()) keys.push_back(k);
  // Object keys come out in sorted order: mtime, name, size.
  EXPECT_EQ(keys, (std::vector<std::string>{"mtime", "name", "size"}));

  const json::Value body = json::Object{{"queued", true}, {"ids", json::Array{1, 2}}};
  const json::Value reply = wfc::WatchFolderUploadReply{503, body}.serialize();
  // The status is stored as an unsigned integer, next to the unchanged body.
  EXPECT_EQ(reply, json::Value(json::Object{{"body", body}, {"status", uint64_t{503}}}));
}

}  // namespace
