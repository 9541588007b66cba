// The cleanup mode against what the system puts around its targets: other
// mounts inside a target, a run as an ordinary user, and an owner that has
// ended but is not yet reaped.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "cleanup/cleanup.h"
#include "cleanup/fixture.h"
#include "cleanup/remove_tree.h"
#include "cleanup/target_policy.h"

namespace cleanup_test {
namespace {

using namespace std::chrono_literals;

std::string deletion_failure(const std::string& text) {
  return error_line("Custom { kind: Other, error: \"" + text + "\" }");
}

// A process holding a private mount namespace in which `mount` has run; it
// stays until the object goes away, so that what is on its mounts can be seen
// after the bridge has run there. The namespace's files are reached through
// /proc/<pid>/root.
class MountNamespace {
 public:
  // `mount` runs in the child after it has left the test's namespace; it
  // returns 0 or an errno. Only system calls belong there.
  explicit MountNamespace(const std::function<int()>& mount) {
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
      error_ = "pipe: " + std::string(std::strerror(errno));
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      int rc = 0;
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        rc = errno;
      else
        rc = mount();
      if (::write(ready[1], &rc, sizeof rc) != sizeof rc) _exit(1);
      char c;
      while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    int rc = -1;
    if (pid_ < 0 || ::read(ready[0], &rc, sizeof rc) != sizeof rc)
      error_ = "no namespace holder";
    else if (rc != 0)
      error_ = std::strerror(rc);
    ::close(ready[0]);
    if (error_.empty() && ::access("/usr/bin/nsenter", X_OK) != 0) error_ = "no /usr/bin/nsenter";
  }
  ~MountNamespace() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // Empty when the namespace and its mounts are in place.
  const std::string& error() const { return error_; }
  // `path` as the namespace sees it.
  std::string inside(const std::string& path) const {
    return "/proc/" + std::to_string(pid_) + "/root" + path;
  }
  // The launcher that runs a command inside the namespace. setns() in the
  // forked child would do, but only while the child has one thread, and a
  // sanitizer's runtime may already have started one of its own there.
  std::vector<std::string> launcher() const {
    return {"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(pid_) + "/ns/mnt", "--"};
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::string error_;
};

// A mount inside a target holds someone else's data: the walk must not go
// into it (nor delete through it), the mount point stays, and the target's
// failure names the busy mount point's error.
TEST(CleanupSystem, DeletionNeverCrossesIntoAnotherMount) {
  struct Case {
    const char* what;
    const char* source;  // what is mounted: a folder or file outside the target, or "tmpfs"
    const char* point;   // where, inside the target
    const char* kept;    // what must still be there, inside the namespace
  };
  const Case cases[] = {
      {"a bind mount of a folder on the same file system", "outside", "tarnwick/models/mnt",
       "tarnwick/models/mnt/precious"},
      {"a tmpfs", "tmpfs", "tarnwick/models/mnt", "tarnwick/models/mnt/precious"},
      {"a bind mount of a file", "outside/precious", "tarnwick/models/file",
       "tarnwick/models/file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir tmp;
    ASSERT_FALSE(cleanup::has_app_dir_component(tmp.path()));
    make_dirs(tmp / "outside");
    touch(tmp / "outside/precious");
    make_dirs(tmp / "tarnwick/models/mnt");
    touch(tmp / "tarnwick/models/file");
    touch(tmp / "tarnwick/models/other");
    const std::string point = tmp / c.point, source = tmp / c.source;
    const std::string on_tmpfs = point + "/precious";
    const bool tmpfs = std::strcmp(c.source, "tmpfs") == 0;
    MountNamespace ns([&] {
      if (!tmpfs)
        return ::mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0 ? errno : 0;
      if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k") != 0) return errno;
      const int fd = ::open(on_tmpfs.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) return errno;
      ::close(fd);
      return 0;
    });
    if (!ns.error().empty())
      GTEST_SKIP() << "no private mount namespace with mounts: " << ns.error();

    const std::string plan = tmp.write_file("plan.json", plan_json({tmp / "tarnwick"}));
    const Outcome out =
        run_mode(std::to_string(gone_pid()), plan, "", {}, 4s, {}, ns.launcher());
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.stderr_text,
              deletion_failure(tmp / "tarnwick: Device or resource busy (os error 16)"));
    EXPECT_TRUE(exists(ns.inside(tmp / c.kept))) << "the mounted content is gone";
    EXPECT_TRUE(exists(tmp / "outside/precious"));
  }
}

// A bind mount of another folder of the same file system has the target's
// device number: only the mount that it is on tells it apart, and a kernel
// that does not report mounts in file metadata must still not let the walk
// into it.
TEST(CleanupSystem, ABindMountOfTheSameFileSystemIsNotEnteredWithOrWithoutMountIdsInMetadata) {
  for (const bool metadata_mount_ids : {true, false}) {
    SCOPED_TRACE(metadata_mount_ids ? "mount ids in metadata" : "no mount ids in metadata");
    testsupport::TempDir tmp;
    make_dirs(tmp / "outside");
    touch(tmp / "outside/precious");
    make_dirs(tmp / "tarnwick/mnt");
    const std::string source = tmp / "outside", point = tmp / "tarnwick/mnt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The mount is made in a namespace of this child's own and goes with it.
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
        _exit(255);
      cleanup::RemoveOptions options;
      options.metadata_mount_ids = metadata_mount_ids;
      _exit(cleanup::remove_target(tmp / "tarnwick", options));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 255) GTEST_SKIP() << "no private mount namespace with a bind mount";
    EXPECT_EQ(WEXITSTATUS(status), EBUSY);
    EXPECT_TRUE(exists(tmp / "outside/precious")) << "the walk deleted through the bind mount";
  }
}

// As an ordinary user, a folder without read permission cannot be listed;
// `rm -rf` still removes it when it is empty, and so does the mode. One that
// holds something fails with the refusal to list it.
TEST(CleanupSystem, AnEmptyFolderThatCannotBeListedIsRemoved) {
  constexpr uid_t kUser = 65534;  // the same number serves as its group
  struct Case {
    const char* what;
    std::vector<std::string> folders;  // inside the user's folder
    std::vector<std::string> files;
    std::vector<std::string> locked;  // set to mode 000 in this order
    const char* failure;              // after the target's path, or nothing
  };
  const Case cases[] = {
      {"an empty folder inside the target",
       {"tarnwick/a/b", "tarnwick/locked", "tarnwick/z"},
       {"tarnwick/a/f"},
       {"tarnwick/locked"},
       nullptr},
      {"the target itself, empty", {"tarnwick"}, {}, {"tarnwick"}, nullptr},
      {"a folder that holds a file",
       {"tarnwick/locked"},
       {"tarnwick/locked/kept"},
       {"tarnwick/locked"},
       ": Permission denied (os error 13)"},
      {"a folder that holds a locked empty folder",
       {"tarnwick/locked/inner"},
       {},
       {"tarnwick/locked/inner", "tarnwick/locked"},
       ": Permission denied (os error 13)"},
  };
  const std::string program = testsupport::bridge_binary();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir tmp;
    ASSERT_FALSE(cleanup::has_app_dir_component(tmp.path()));
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);
    const std::string home = tmp / "user", target = home + "/tarnwick";
    make_dirs(home);
    for (const std::string& folder : c.folders) make_dirs(home + "/" + folder);
    for (const std::string& file : c.files) touch(home + "/" + file);
    const std::string plan = tmp.write_file("user/plan.json", plan_json({target}));
    const std::string user = std::to_string(kUser);
    ASSERT_EQ(std::system(("chown -R " + user + ":" + user + " '" + home + "'").c_str()), 0);
    for (const std::string& folder : c.locked)
      ASSERT_EQ(::chmod((home + "/" + folder).c_str(), 0), 0);

    const Outcome out = run_mode(std::to_string(gone_pid()), plan, "", {}, 4s, [&] {
      return ::setgroups(0, nullptr) == 0 && ::setgid(kUser) == 0 && ::setuid(kUser) == 0 &&
             ::access(program.c_str(), X_OK) == 0;
    });
    if (out.status == 126) GTEST_SKIP() << "the bridge cannot run as user " << user;
    EXPECT_FALSE(exists(plan));
    if (!c.failure) {
      EXPECT_EQ(out.status, 0) << out.stderr_text;
      EXPECT_FALSE(exists(target));
      continue;
    }
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.stderr_text, deletion_failure(target + c.failure));
    for (const std::string& entry : c.files) EXPECT_TRUE(exists(home + "/" + entry));
    for (const std::string& entry : c.locked) EXPECT_TRUE(exists(home + "/" + entry));
  }
}

// Waits for the child `pid` to end, but leaves it unreaped: a zombie.
void wait_leaving_unreaped(pid_t pid) {
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

// Whether /proc numbers processes as this process's pid namespace does; only
// then may the run believe what it shows of the owner.
bool proc_is_this_namespaces() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("NSpid:", 0) == 0) {
      std::istringstream ids(line.substr(6));
      std::vector<std::string> all{std::istream_iterator<std::string>(ids), {}};
      return all.size() == 1 && all[0] == std::to_string(::getpid());
    }
  return false;
}

// An owner that has ended holds no files, even while its parent has not yet
// collected it.
TEST(CleanupSystem, AnOwnerThatHasEndedButIsNotReapedIsGone) {
  if (!proc_is_this_namespaces()) GTEST_SKIP() << "/proc belongs to another pid namespace";
  testsupport::TempDir tmp;
  ASSERT_FALSE(cleanup::has_app_dir_component(tmp.path()));
  make_dirs(tmp / "tarnwick/sub");
  testsupport::Child owner("/bin/true", testsupport::Child::Options{});
  wait_leaving_unreaped(owner.pid());

  const std::string plan = tmp.write_file("plan.json", plan_json({tmp / "tarnwick"}));
  const Outcome out = run_mode(std::to_string(owner.pid()), plan);
  EXPECT_EQ(out.status, 0) << out.stderr_text;
  EXPECT_FALSE(exists(tmp / "tarnwick"));
  owner.wait();
}

// A /proc of another pid namespace (one made without a /proc of its own keeps
// the one it was made in) numbers other processes: the process that it shows
// under the owner's number, ended or not, is not the owner.
TEST(CleanupSystem, AZombieInAnotherPidNamespaceIsNotTheOwner) {
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/unshare";
  testsupport::TempDir tmp;
  ASSERT_FALSE(cleanup::has_app_dir_component(tmp.path()));
  make_dirs(tmp / "tarnwick/sub");
  testsupport::Child ended("/bin/true", testsupport::Child::Options{});
  wait_leaving_unreaped(ended.pid());
  // In a new pid namespace, a live owner gets the number that the zombie has
  // here; the run starts there and still sees this /proc.
  const std::string owner = std::to_string(ended.pid());
  const std::string script = "echo " + std::to_string(ended.pid() - 1) +
                             " >/proc/sys/kernel/ns_last_pid || exit 125; /bin/sleep 30 & [ $! = " +
                             owner + " ] || exit 125; exec \"$0\" \"$@\"";
  const std::string plan = tmp.write_file("plan.json", plan_json({tmp / "tarnwick"}));
  const Outcome out =
      run_mode(owner, plan, "", {}, 2s, {},
               {"/usr/bin/unshare", "--pid", "--kill-child", "--", "/bin/sh", "-c", script});
  ended.wait();
  if (out.status == 125 || out.stderr_text.starts_with("unshare:"))
    GTEST_SKIP() << "no pid namespace with a chosen process id: " << out.stderr_text;
  EXPECT_EQ(out.status, -1) << "the run did not wait for its owner: " << out.stderr_text;
  EXPECT_TRUE(exists(tmp / "tarnwick/sub"));
}

void* pause_forever(void*) {
  for (;;) ::pause();
}

// Only the first thread of this owner has ended: /proc shows it as a zombie,
// but the process runs on in its other thread and may still use its files.
TEST(CleanupSystem, AnOwnerWhoseFirstThreadEndedIsStillWaitedFor) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, pause_forever, nullptr) != 0) _exit(1);
    // Ends this thread alone, without the unwinding of pthread_exit, which the
    // test framework around this forked copy would catch.
    ::syscall(SYS_exit, 0);
  }
  const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  const auto shows_zombie = [&] {
    const std::string stat = testsupport::read_file(stat_path);
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 4, ") Z ") == 0;
  };
  for (int i = 0; i < 500 && !shows_zombie(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(shows_zombie());
  EXPECT_FALSE(cleanup::wait_for_owner(pid, {300ms, 20ms}));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace cleanup_test
