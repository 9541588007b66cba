// The cleanup mode with its owner wait replaced, to change the file system at
// the moment between the checks and the deletions; and the owner wait itself.

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "cleanup/cleanup.h"
#include "cleanup/fixture.h"
#include "cleanup/paths.h"
#include "cleanup/target_policy.h"

namespace cleanup_test {
namespace {

using namespace std::chrono_literals;

std::string render_failure(const common::ProcessResult& r) { return r.ok() ? "ok" : r.error().render(); }

class CleanupRun : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("HOME", "", 1); }
  std::string write_plan(const std::vector<std::string>& paths) {
    return tmp.write_file("plan.json", plan_json(paths));
  }
  testsupport::TempDir tmp;
};

TEST_F(CleanupRun, ATargetThatVanishedBeforeItsDeletionIsSkipped) {
  make_dirs(tmp / "a/tarnwick");
  make_dirs(tmp / "b/tarnwick");
  const auto plan = write_plan({tmp / "a/tarnwick", tmp / "b/tarnwick"});
  const auto result = cleanup::run(1, plan, [&](int32_t) {
    EXPECT_EQ(::rmdir((tmp / "a/tarnwick").c_str()), 0);
    return true;
  });
  EXPECT_TRUE(result.ok()) << render_failure(result);
  EXPECT_FALSE(exists(tmp / "b/tarnwick"));
}

// A folder above each checked target is swapped for a symbolic link to a
// decoy holding a folder of the same name: the deletion must not reach the
// decoy, and both failures are reported in plan order. The second target's
// canonical path is not valid UTF-8 and is shown with a replacement character.
TEST_F(CleanupRun, FoldersSwappedForLinksAfterTheCheckFailAndTheDecoysSurvive) {
  const std::string bad = "p\xFF";
  for (const std::string& p : {std::string("p1"), bad}) {
    make_dirs(tmp / (p + "/tarnwick"));
    make_dirs(tmp / ("decoy-" + p + "/tarnwick"));
    touch(tmp / ("decoy-" + p + "/tarnwick/precious"));
  }
  make_symlink(tmp / (bad + "/tarnwick"), tmp / "entry");  // the plan itself stays UTF-8
  const auto plan = write_plan({tmp / "p1/tarnwick", tmp / "entry"});

  const auto result = cleanup::run(1, plan, [&](int32_t) {
    for (const std::string& p : {std::string("p1"), bad}) {
      EXPECT_EQ(std::rename((tmp / p).c_str(), (tmp / (p + "-moved")).c_str()), 0);
      make_symlink(tmp / ("decoy-" + p), tmp / p);
    }
    return true;
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), common::ErrorKind::Other);
  // The walk refuses to pass through the link: O_NOFOLLOW with O_DIRECTORY.
  const std::string refused = "Not a directory (os error 20)";
  EXPECT_EQ(result.error().text(),
            tmp / "p1/tarnwick: " + refused + "; " + tmp / "p\xEF\xBF\xBD/tarnwick: " + refused);
  EXPECT_TRUE(exists(tmp / "decoy-p1/tarnwick/precious"));
  EXPECT_TRUE(exists(tmp / ("decoy-" + bad + "/tarnwick/precious")));
}

TEST_F(CleanupRun, AFolderInsideATargetSwappedForALinkIsRemovedAsALink) {
  make_dirs(tmp / "tarnwick/sub");
  make_dirs(tmp / "outside");
  touch(tmp / "outside/precious");
  const auto plan = write_plan({tmp / "tarnwick"});
  const auto result = cleanup::run(1, plan, [&](int32_t) {
    EXPECT_EQ(::rmdir((tmp / "tarnwick/sub").c_str()), 0);
    make_symlink(tmp / "outside", tmp / "tarnwick/sub");
    return true;
  });
  EXPECT_TRUE(result.ok()) << render_failure(result);
  EXPECT_FALSE(exists(tmp / "tarnwick"));
  EXPECT_TRUE(exists(tmp / "outside/precious"));
}

TEST_F(CleanupRun, AnOwnerThatDoesNotExitEndsTheRunWithNothingDeleted) {
  make_dirs(tmp / "tarnwick");
  LiveOwner owner;
  const auto plan = write_plan({tmp / "tarnwick"});
  const auto result = cleanup::run(static_cast<uint32_t>(owner.pid()), plan, [](int32_t pid) {
    return cleanup::wait_for_owner(pid, {200ms, 20ms});
  });
  EXPECT_EQ(render_failure(result), "Custom { kind: TimedOut, error: \"Owner process did not exit\" }");
  EXPECT_TRUE(exists(tmp / "tarnwick"));
  EXPECT_FALSE(exists(plan));
}

TEST(CleanupWait, ProbesUntilTheProcessIsGoneOrTheLimitRunsOut) {
  EXPECT_TRUE(cleanup::wait_for_owner(gone_pid(), {200ms, 20ms}));
  {
    LiveOwner owner;
    EXPECT_FALSE(cleanup::wait_for_owner(owner.pid(), {200ms, 20ms}));
  }
  // -1 would probe every process there is: a negative id is never probed.
  EXPECT_TRUE(cleanup::wait_for_owner(-1, {200ms, 20ms}));

  testsupport::Child brief("/bin/sleep", testsupport::Child::Options{{"0.2"}, {}, false, false});
  std::thread reaper([&] { brief.wait(); });
  EXPECT_TRUE(cleanup::wait_for_owner(brief.pid(), {10s, 20ms}));
  reaper.join();
}

TEST(CleanupHome, UnsetAndEmptyAreAbsentAndBytesAreKept) {
  ::unsetenv("HOME");
  EXPECT_EQ(cleanup::home_dir(), std::nullopt);
  ::setenv("HOME", "", 1);
  EXPECT_EQ(cleanup::home_dir(), std::nullopt);
  ::setenv("HOME", "/home/\xFF", 1);
  EXPECT_EQ(cleanup::home_dir(), std::optional<std::string>("/home/\xFF"));
}

TEST(CleanupPolicy, AFolderHoldsAPathByWholeComponents) {
  struct Case {
    const char* folder;
    const char* path;
    bool holds;
  };
  const Case cases[] = {
      {"/home/alice", "/home/alice", true},   {"/home", "/home/alice", true},
      {"/", "/home/alice", true},             {"/home/al", "/home/alice", false},
      {"/home/alice", "/home", false},        {"/home/alice/x", "/home/alice", false},
      {"/home/alice", "/home/alice2", false}, {"/ho", "/home", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cleanup::holds(c.folder, c.path), c.holds) << c.folder << " " << c.path;
}

TEST(CleanupPaths, DisplayReplacesEachMaximalInvalidSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"/plain/\xC3\xA9", "/plain/\xC3\xA9"},
      {"/a\xFF" "b", "/a\xEF\xBF\xBD" "b"},
      {"/a\xE2\x82" "b", "/a\xEF\xBF\xBD" "b"},                      // truncated sequence: one
      {"/a\xF0\x80" "b", "/a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},          // bad second byte: two
      {"/a\xED\xA0\x80", "/a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(cleanup::display_path(raw), shown);
}

}  // namespace
}  // namespace cleanup_test
