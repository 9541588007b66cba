// The cleanup mode end to end: plan file, safety policy, owner wait and
// deletion, on real folders in a temporary folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <thread>

#include "cleanup/fixture.h"
#include "cleanup/target_policy.h"
#include "common/unique_fd.h"

namespace cleanup_test {
namespace {

// The one line of standard error that every refused plan produces.
const std::string kUnsafe =
    error_line("Custom { kind: PermissionDenied, error: \"Unsafe cleanup target\" }");

class CleanupMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // The refusal tests rely on no folder above the temporary one carrying an
    // owner's folder name.
    ASSERT_FALSE(cleanup::has_app_dir_component(tmp.path()));
    // Each test has its own temporary folder, so plan always names tmp/plan.json, which write_plan
    // replaces.
    plan = tmp / "plan.json";
  }
  // Returns the written file's path, the same as plan.
  std::string write_plan(const std::string& content) { return tmp.write_file("plan.json", content); }

  testsupport::TempDir tmp;
  std::string plan;
};

// Four kinds of accepted target: a folder named for an owner, a folder holding the marker file
// voices, a single file inside an owner folder, and a folder whose marker engines is a link. With
// a gone owner the mode deletes at once. Only the targets go, while their parents and the link's
// destination stay, and the plan file is removed.
TEST_F(CleanupMode, DeletesAcceptedTargetsOnceTheOwnerIsGoneAndConsumesThePlan) {
  make_dirs(tmp / "a/tarnwick/models/x");
  touch(tmp / "a/tarnwick/models/x/weights.bin");
  make_dirs(tmp / "b/data");
  touch(tmp / "b/data/voices");  // a marker entry may be a plain file
  touch(tmp / "b/data/other");
  make_dirs(tmp / "d/data");
  make_dirs(tmp / "elsewhere");
  make_symlink(tmp / "elsewhere", tmp / "d/data/engines");  // a marker may be a link to a folder
  make_dirs(tmp / "c/Quillora");
  touch(tmp / "c/Quillora/cache.db");  // a single file inside an owner folder
  write_plan(plan_json({tmp / "a/tarnwick", tmp / "b/data", tmp / "c/Quillora/cache.db", tmp / "d/data"}));

  const Outcome out = run_mode(std::to_string(gone_pid()), plan);
  EXPECT_EQ(out.status, 0) << out.stderr_text;
  EXPECT_EQ(out.stderr_text, "");
  EXPECT_FALSE(exists(tmp / "a/tarnwick"));
  EXPECT_FALSE(exists(tmp / "b/data"));
  EXPECT_FALSE(exists(tmp / "c/Quillora/cache.db"));
  EXPECT_TRUE(exists(tmp / "a"));
  EXPECT_TRUE(exists(tmp / "c/Quillora"));
  EXPECT_FALSE(exists(tmp / "d/data"));
  EXPECT_TRUE(exists(tmp / "elsewhere"));
  EXPECT_FALSE(exists(plan));
}

// A plan of exactly 65536 bytes, padded with JSON whitespace, is accepted, and one byte more is
// refused. The second run has a live owner, so status 1 rather than -1 shows that the size check
// came before any wait; the plan and the target both stay.
TEST_F(CleanupMode, PlanSizeLimitIsExactAndAnOversizedPlanStays) {
  make_dirs(tmp / "tarnwick");
  const std::string body = plan_json({tmp / "tarnwick"});
  write_plan(body + std::string(65536 - body.size(), ' '));
  EXPECT_EQ(run_mode(std::to_string(gone_pid()), plan).status, 0);
  EXPECT_FALSE(exists(tmp / "tarnwick"));

  make_dirs(tmp / "tarnwick");
  write_plan(body + std::string(65537 - body.size(), ' '));
  LiveOwner owner;
  const Outcome out = run_mode(owner.pid_text(), plan);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.stderr_text,
            error_line("Custom { kind: InvalidData, error: \"Cleanup plan is too large\" }"));
  EXPECT_TRUE(exists(plan));
  EXPECT_TRUE(exists(tmp / "tarnwick"));
}

// The plan's open error reaches standard error as its rendering. A missing file and an empty path
// both give NotFound, and a folder gives IsADirectory and stays in place.
TEST_F(CleanupMode, PlanFileFailuresArePassedOnUnchanged) {
  Outcome out = run_mode(std::to_string(gone_pid()), tmp / "missing.json");
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.stderr_text,
            error_line("Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"));

  out = run_mode(std::to_string(gone_pid()), "");
  EXPECT_EQ(out.stderr_text,
            error_line("Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"));

  make_dirs(tmp / "dir.json");
  out = run_mode(std::to_string(gone_pid()), tmp / "dir.json");
  EXPECT_EQ(out.stderr_text,
            error_line("Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }"));
  EXPECT_TRUE(exists(tmp / "dir.json"));
}

// Nothing ever writes to these plans: each must fail at once and stay, not
// wait for input.
TEST_F(CleanupMode, APlanThatIsNotARegularFileFailsWithoutWaiting) {
  make_dirs(tmp / "tarnwick");
  ASSERT_EQ(::mkfifo((tmp / "unfed").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((tmp / "fed").c_str(), 0600), 0);
  // A writer that holds the pipe open and never writes.
  const common::UniqueFd writer(::open((tmp / "fed").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  // grantpt and unlockpt make the terminal's other side openable, and ptsname gives the path that
  // is handed to the bridge as a plan.
  const common::UniqueFd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(terminal.valid());
  ASSERT_EQ(::grantpt(terminal.get()), 0);
  ASSERT_EQ(::unlockpt(terminal.get()), 0);
  const std::string terminal_path = ::ptsname(terminal.get());

  const std::string would_block = error_line(
      "Os { code: 11, kind: WouldBlock, message: \"Resource temporarily unavailable\" }");
  // The expected errors show that these plans are read without blocking. An empty pipe with no
  // writer reads as end of file. A pipe with a silent writer, and a terminal with no input, report
  // WouldBlock (code 11).
  const std::pair<std::string, std::string> cases[] = {
      // No writer: the pipe reads as empty, a plan that does not parse.
      {tmp / "unfed", error_line("Custom { kind: InvalidData, error: Error(\"EOF while parsing a "
                                 "value\", line: 1, column: 0) }")},
      {tmp / "fed", would_block},
      {terminal_path, would_block},
  };
  // One live owner serves every case: a plan that got past reading would wait for it and be killed
  // with status -1.
  LiveOwner owner;
  for (const auto& [plan_path, expected] : cases) {
    const Outcome out = run_mode(owner.pid_text(), plan_path);
    EXPECT_EQ(out.status, 1) << plan_path;
    EXPECT_EQ(out.stderr_text, expected) << plan_path;
    EXPECT_TRUE(exists(plan_path));
  }
  EXPECT_TRUE(exists(tmp / "tarnwick"));
}

TEST_F(CleanupMode, APlanThatDoesNotParseStaysWithTheReadersPosition) {
  make_dirs(tmp / "tarnwick");
  write_plan("{\"paths\": [\n  \"" + (tmp / "tarnwick") + "\",\n  7\n]}");
  LiveOwner owner;
  const Outcome out = run_mode(owner.pid_text(), plan);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.stderr_text,
            error_line("Custom { kind: InvalidData, error: Error(\"invalid type: integer `7`, "
                       "expected path string\", line: 3, column: 3) }"));
  EXPECT_TRUE(exists(plan));
  EXPECT_TRUE(exists(tmp / "tarnwick"));
}

TEST_F(CleanupMode, TargetCountIsCheckedAfterThePlanIsDeleted) {
  make_dirs(tmp / "tarnwick");
  LiveOwner owner;
  // With a live owner, 0 and 17 entries are both refused with status 1 rather than killed at the
  // timeout. By then the plan is gone while the target stays, so 16 is the most entries accepted
  // here.
  for (size_t count : {size_t{0}, size_t{17}}) {
    // count copies of the same path, so only the number of entries differs between the runs.
    write_plan(plan_json(std::vector<std::string>(count, tmp / "tarnwick")));
    const Outcome out = run_mode(owner.pid_text(), plan);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.stderr_text,
              error_line("Custom { kind: InvalidData, error: \"Invalid cleanup target count\" }"));
    EXPECT_FALSE(exists(plan)) << count;
    EXPECT_TRUE(exists(tmp / "tarnwick"));
  }
  // The one-element array form with the most targets: distinct owner folders.
  std::vector<std::string> targets;
  for (int i = 0; i < 16; ++i) {
    make_dirs(tmp / ("t" + std::to_string(i) + "/tarnwick"));
    targets.push_back(tmp / ("t" + std::to_string(i) + "/tarnwick"));
  }
  // An outer array whose one element is the path array.
  write_plan("[" + paths_json(targets) + "]");
  EXPECT_EQ(run_mode(std::to_string(gone_pid()), plan).status, 0);
  for (const auto& t : targets) EXPECT_FALSE(exists(t));
}

// Each case is refused while the owner still runs, before anything is deleted:
// a first, acceptable target stays in place.
TEST_F(CleanupMode, RefusesTargetsThatAreNotRecognisablyTheOwners) {
  make_dirs(tmp / "keep/tarnwick");
  make_dirs(tmp / "tarnwick2");
  make_dirs(tmp / "tarnwick-x/inner");
  make_dirs(tmp / "plain");
  touch(tmp / "plain/voices.txt");
  make_dirs(tmp / "home");
  touch(tmp / "home/prefs.json");
  make_dirs(tmp / "file.d");
  touch(tmp / "file.d/voices");
  make_dirs(tmp / "dangling");
  make_symlink(tmp / "missing", tmp / "dangling/voices");  // a marker must lead somewhere
  make_symlink(tmp / "keep/tarnwick", tmp / "alias");
  make_symlink(tmp / "home", tmp / "home-link");

  struct Case {
    const char* what;
    std::string second;
  };
  // Each second target fails the policy, so the whole plan is refused and the acceptable first
  // entry survives. Names count only as whole components, a marker must lead somewhere, and
  // repeats are recognised after links, doubled slashes and trailing slashes are resolved.
  const Case cases[] = {
      {"similar folder name", tmp / "tarnwick2"},
      {"name as a prefix of a component", tmp / "tarnwick-x/inner"},
      {"no marker entry", tmp / "plain"},
      {"marker inside a file's folder, target a file", tmp / "file.d/voices"},
      {"marker that is a dangling symbolic link", tmp / "dangling"},
      {"the root folder", "/"},
      {"the root folder spelled with dots", tmp / "../../../../../../../.."},
      {"the home folder, even with a marker", tmp / "home"},
      {"the home folder spelled with a dot", tmp / "home/."},
      {"the home folder through a symbolic link", tmp / "home-link"},
      {"a repeat through a symbolic link", tmp / "alias"},
      {"a repeat spelled differently", tmp / "keep//tarnwick/"},
  };
  for (const Case& c : cases) {
    // A new live owner for each case: a wrongly accepted plan would wait and be killed with status
    // -1 instead of deleting.
    LiveOwner owner;
    write_plan(plan_json({tmp / "keep/tarnwick", c.second}));
    // HOME is tmp/home, which the home-folder cases name directly, with a dot, or through
    // home-link.
    const Outcome out = run_mode(owner.pid_text(), plan, tmp / "home");
    EXPECT_EQ(out.status, 1) << c.what;
    EXPECT_EQ(out.stderr_text, kUnsafe) << c.what;
    EXPECT_TRUE(exists(tmp / "keep/tarnwick")) << c.what;
  }
}

// A folder that holds the home folder would take the user's data with it: it is
// refused like the home folder itself, even when it holds a marker entry. The
// test is by whole components: users/al is not above users/alice.
TEST_F(CleanupMode, AFolderThatHoldsTheHomeFolderIsRefused) {
  make_dirs(tmp / "keep/tarnwick");
  make_dirs(tmp / "users/alice/sub");
  make_dirs(tmp / "users/al");
  for (const char* folder : {"", "/users", "/users/alice", "/users/alice/sub", "/users/al"})
    touch(tmp.path() + folder + "/runtime");
  make_symlink(tmp / "users/alice", tmp / "home-link");
  const std::string home = tmp / "home-link";  // resolved before the comparison

  // tmp, users and users/alice/.. each hold users/alice, and users/alice is the home folder
  // itself. home-link/.. resolves the link first, so it names users too.
  for (const std::string& target : {tmp.path(), tmp / "users", tmp / "users/alice/..",
                                    tmp / "users/alice", tmp / "home-link/.."}) {
    LiveOwner owner;
    write_plan(plan_json({tmp / "keep/tarnwick", target}));
    const Outcome out = run_mode(owner.pid_text(), plan, home);
    EXPECT_EQ(out.status, 1) << target;
    EXPECT_EQ(out.stderr_text, kUnsafe) << target;
    EXPECT_TRUE(exists(tmp / "keep/tarnwick")) << target;
  }

  // users/al shares only a text prefix with users/alice, and users/alice/sub lies below home, not
  // above it. Both are accepted and deleted, while alice's own runtime stays.
  write_plan(plan_json({tmp / "users/al", tmp / "users/alice/sub"}));
  const Outcome out = run_mode(std::to_string(gone_pid()), plan, home);
  EXPECT_EQ(out.status, 0) << out.stderr_text;
  EXPECT_FALSE(exists(tmp / "users/al"));
  EXPECT_FALSE(exists(tmp / "users/alice/sub"));
  EXPECT_TRUE(exists(tmp / "users/alice/runtime"));
}

TEST_F(CleanupMode, AcceptsOwnerFolderNamesAnywhereInAnyAsciiCase) {
  // Owner folder names in upper, mixed and lower case, with a leading dot, or as the longer names
  // shown, either as the target itself or above it.
  const std::vector<std::string> targets = {
      tmp / "x/tarnwick",          tmp / "x/TARNWICK/sub/deep", tmp / "y/Tarnwick/file",
      tmp / "z/.tarnwick",         tmp / "z/HuggingFace/hub",   tmp / "z/com.korrindel.Tarnwick-Studio",
      tmp / "w/quillora",
  };
  for (const auto& t : targets) make_dirs(t);
  ::rmdir((tmp / "y/Tarnwick/file").c_str());
  touch(tmp / "y/Tarnwick/file");
  write_plan(plan_json(targets));
  const Outcome out = run_mode(std::to_string(gone_pid()), plan);
  EXPECT_EQ(out.status, 0) << out.stderr_text;
  for (const auto& t : targets) EXPECT_FALSE(exists(t)) << t;
  // Only the named target x/TARNWICK/sub/deep goes, and its parent sub stays.
  EXPECT_TRUE(exists(tmp / "x/TARNWICK/sub"));
}

TEST_F(CleanupMode, WithHomeUnsetOrUnresolvableTheHomeTestIsSkipped) {
  // An empty HOME and one naming nothing both skip the home test. tmp/home, with its marker
  // outputs, is deleted each time, and the loop recreates it.
  for (const std::string& home : {std::string(""), tmp / "no-such-home"}) {
    make_dirs(tmp / "home");
    touch(tmp / "home/outputs");
    write_plan(plan_json({tmp / "home"}));
    const Outcome out = run_mode(std::to_string(gone_pid()), plan, home);
    EXPECT_EQ(out.status, 0) << out.stderr_text;
    EXPECT_FALSE(exists(tmp / "home"));
  }
}

TEST_F(CleanupMode, AMissingTargetEndsTheRunBeforeTheWait) {
  make_dirs(tmp / "tarnwick");
  LiveOwner owner;
  // The second target does not exist. With a live owner, the run ends with NotFound and status 1
  // rather than -1, so no wait took place. The first target stays, and the plan is already
  // consumed.
  write_plan(plan_json({tmp / "tarnwick", tmp / "tarnwick/missing"}));
  const Outcome out = run_mode(owner.pid_text(), plan);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.stderr_text,
            error_line("Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"));
  EXPECT_TRUE(exists(tmp / "tarnwick"));
  EXPECT_FALSE(exists(plan));
}

// Cut at the NUL byte, the entry would name an acceptable folder.
TEST_F(CleanupMode, APathWithANulByteIsRefused) {
  make_dirs(tmp / "tarnwick");
  LiveOwner owner;
  write_plan("{\"paths\":[\"" + (tmp / "tarnwick") + "\\u0000/x\"]}");
  const Outcome out = run_mode(owner.pid_text(), plan);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.stderr_text,
            error_line("Error { kind: InvalidInput, message: \"file name contained an unexpected NUL byte\" }"));
  EXPECT_TRUE(exists(tmp / "tarnwick"));
}

TEST_F(CleanupMode, NestedTargetsAreDeletedOnceWithoutFailure) {
  make_dirs(tmp / "tarnwick/inner/more");
  touch(tmp / "tarnwick/inner/more/f");
  // Both the outer folder and a folder inside it are listed, and the run still exits 0 with
  // nothing on standard error.
  write_plan(plan_json({tmp / "tarnwick", tmp / "tarnwick/inner"}));
  const Outcome out = run_mode(std::to_string(gone_pid()), plan);
  EXPECT_EQ(out.status, 0) << out.stderr_text;
  EXPECT_FALSE(exists(tmp / "tarnwick"));
}

// Far deeper than the descriptor limit, and than a walk that used the stack
// for each level could go: the chain is deleted whole.
TEST_F(CleanupMode, TreesOfAnyDepthAreDeletedUnderTightLimits) {
  struct Case {
    const char* what;
    int depth;
    Limits limits;
  };
  // The first case allows 256 open files and a 1 MiB stack. The second allows 6 descriptors, three
  // beyond the standard ones, and keeps the inherited stack.
  const Case cases[] = {
      {"30,000 levels, 256 descriptors, a 1 MiB stack", 30000, {256, 1 << 20}},
      {"2,000 levels, 3 descriptors beside the standard ones", 2000, {6, 0}},
  };
  const auto dir = memory_temp_dir();
  // The memory folder may differ from tmp, so its path is checked again for owner names.
  ASSERT_FALSE(cleanup::has_app_dir_component(dir->path()));
  const std::string top = *dir / "tarnwick";
  for (const Case& c : cases) {
    // Every 97th level also holds the files a and z.
    make_chain(top, c.depth, 97);
    const std::string deep_plan = dir->write_file("plan.json", plan_json({top}));
    const Outcome out =
        run_mode(std::to_string(gone_pid()), deep_plan, "", c.limits, std::chrono::seconds(30));
    EXPECT_EQ(out.status, 0) << c.what;
    EXPECT_EQ(out.stderr_text, "") << c.what;
    EXPECT_FALSE(exists(top)) << c.what;
    // make_chain on a chain that survived would throw when mkdirat meets the existing d.
    if (exists(top)) break;  // the next case needs the name
  }
}

TEST_F(CleanupMode, ASymbolicLinkTargetDeletesItsDestinationNotTheLink) {
  make_dirs(tmp / "real/tarnwick");
  touch(tmp / "real/tarnwick/f");
  make_symlink(tmp / "real/tarnwick", tmp / "link");
  // The plan names a link to an owner folder: the folder it points to is deleted, and the link
  // itself is left behind.
  write_plan(plan_json({tmp / "link"}));
  const Outcome out = run_mode(std::to_string(gone_pid()), plan);
  EXPECT_EQ(out.status, 0) << out.stderr_text;
  EXPECT_FALSE(exists(tmp / "real/tarnwick"));
  EXPECT_TRUE(exists(tmp / "link"));  // now dangling
}

TEST_F(CleanupMode, SymbolicLinksInsideATargetAreRemovedNotFollowed) {
  make_dirs(tmp / "outside/sub");
  touch(tmp / "outside/precious");
  touch(tmp / "outside/sub/precious");
  make_dirs(tmp / "tarnwick/deep");
  make_symlink(tmp / "outside", tmp / "tarnwick/to-folder");
  make_symlink(tmp / "outside/precious", tmp / "tarnwick/deep/to-file");
  make_symlink(tmp / "outside/sub", tmp / "tarnwick/deep/to-sub");
  // The links inside the target lead to a folder, a file and a subfolder outside it. Deleting the
  // target removes the links and leaves every outside file in place.
  write_plan(plan_json({tmp / "tarnwick"}));
  const Outcome out = run_mode(std::to_string(gone_pid()), plan);
  EXPECT_EQ(out.status, 0) << out.stderr_text;
  EXPECT_FALSE(exists(tmp / "tarnwick"));
  EXPECT_TRUE(exists(tmp / "outside/precious"));
  EXPECT_TRUE(exists(tmp / "outside/sub/precious"));
}

TEST_F(CleanupMode, WaitsForAShortLivedOwnerThenDeletes) {
  make_dirs(tmp / "tarnwick");
  // The owner lives for 0.4 s, well inside run_mode's 4 second limit, so status 0 shows that the
  // mode waited and then deleted.
  testsupport::Child owner("/bin/sleep", testsupport::Child::Options{{"0.4"}, {}, false, false});
  write_plan(plan_json({tmp / "tarnwick"}));
  // The bridge is not the owner's parent: reap the owner from a second thread
  // while the mode waits, so that its id disappears as it would for a real
  // owner whose parent collects it.
  std::thread reaper([&] { owner.wait(); });
  const Outcome out = run_mode(std::to_string(owner.pid()), plan);
  reaper.join();
  EXPECT_EQ(out.status, 0) << out.stderr_text;
  EXPECT_FALSE(exists(tmp / "tarnwick"));
}

TEST_F(CleanupMode, AnOwnerIdOf2To31OrMoreIsNotWaitedFor) {
  make_dirs(tmp / "tarnwick");
  write_plan(plan_json({tmp / "tarnwick"}));
  // 4294967295 is 2^32 - 1, beyond 2^31. The mode deletes without waiting, which status 0 within
  // the timeout shows.
  const Outcome out = run_mode("4294967295", plan);
  EXPECT_EQ(out.status, 0) << out.stderr_text;
  EXPECT_FALSE(exists(tmp / "tarnwick"));
}

}  // namespace
}  // namespace cleanup_test
