/*
 * Builds the file trees, plan texts and processes that the cleanup-mode tests need, and runs the
 * bridge binary in --cleanup mode. Both run_mode overloads end in run_with_home, which sets HOME
 * for the child, starts a testsupport::Child, waits with a timeout and returns the exit status
 * with the standard error text, or -1 when the run did not exit. The second overload builds the
 * command line from an optional launcher. It also installs a before_exec step that redirects
 * standard input and output, lowers soft limits and then calls the caller's hook. make_chain
 * builds trees deeper than any path the system accepts by moving down through directory
 * descriptors.
 */
#include "cleanup/fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <stdexcept>

#include "json/value.h"

namespace cleanup_test {

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Creates each prefix that ends before a '/', then the whole path, and starting at 1 skips the
// empty prefix of an absolute path. For "/t/a/b" it makes "/t", "/t/a" and "/t/a/b"; EEXIST is
// ignored, so levels that already exist are passed over.
void make_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string prefix = path.substr(0, i);
      if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("mkdir " + prefix);
    }
  }
}

// Without O_TRUNC, an existing file keeps its content.
void touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("create " + path);
  ::close(fd);
}

void make_symlink(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink " + link);
}

std::string plan_json(const std::vector<std::string>& paths) {
  return "{\"paths\":" + paths_json(paths) + "}";
}

std::string paths_json(const std::vector<std::string>& paths) {
  json::Array entries;
  for (const std::string& path : paths) entries.emplace_back(path);
  return json::to_string(entries);
}

LiveOwner::LiveOwner() : child_("/bin/sleep", testsupport::Child::Options{{"30"}, {}, false, false}) {}

void LiveOwner::end() {
  ::kill(child_.pid(), SIGKILL);
  child_.wait();
}

// Waiting reaps the child, so at return its id no longer names a child of this process.
pid_t gone_pid() {
  testsupport::Child child("/bin/true", testsupport::Child::Options{});
  child.wait();
  return child.pid();
}

namespace {

// Runs `program` with `opts` and HOME set to `home`; a run still going after
// `timeout` is killed (status -1).
Outcome run_with_home(const std::string& program, testsupport::Child::Options opts,
                      const std::string& home, std::chrono::milliseconds timeout) {
  opts.env["HOME"] = home;
  testsupport::Child run(program, opts);
  const testsupport::ExitStatus st = run.wait(timeout);
  // A run that did not exit normally, such as one killed at the timeout, has no exit code and
  // reports -1.
  return Outcome{st.exited ? st.code : -1, run.stderr_text()};
}

}  // namespace

// The program is the bridge itself, with a 4 second limit.
Outcome run_mode(const std::string& owner, const std::string& plan, const std::string& home) {
  return run_with_home(testsupport::bridge_binary(), {{"--cleanup", owner, plan}, {}}, home,
                       std::chrono::seconds(4));
}

Outcome run_mode(const std::string& owner, const std::string& plan, const std::string& home,
                 const Limits& limits, std::chrono::milliseconds timeout,
                 const BeforeExec& before_exec, const std::vector<std::string>& launcher) {
  // The program is the launcher's first entry, or the bridge when the launcher is empty.
  // Everything after it becomes the arguments, so the bridge's path and mode arguments follow the
  // launcher's own.
  std::vector<std::string> command = launcher;
  command.insert(command.end(), {testsupport::bridge_binary(), "--cleanup", owner, plan});
  testsupport::Child::Options opts;
  opts.args.assign(command.begin() + 1, command.end());
  // Captures limits and before_exec by reference, which holds because run_with_home waits for the
  // child before run_mode returns.
  opts.before_exec = [&] {
    // Before the descriptor limit drops: the child still holds its pipes
    // until it executes, and they may already reach above the limit.
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    // When open returned 0, 1 or 2, that descriptor is now a standard one and must stay open.
    if (null_fd > 2) ::close(null_fd);
    // Changes only the soft limit and keeps the hard one. A value of 0, or a failed getrlimit,
    // leaves the inherited limit in place.
    const auto lower = [](int resource, rlim_t value) {
      rlimit limit{};
      if (value == 0 || ::getrlimit(resource, &limit) != 0) return;
      limit.rlim_cur = value;
      ::setrlimit(resource, &limit);
    };
    lower(RLIMIT_NOFILE, limits.open_files);
    lower(RLIMIT_STACK, limits.stack_bytes);
    // An empty hook counts as success.
    return !before_exec || before_exec();
  };
  return run_with_home(command.front(), std::move(opts), home, timeout);
}

std::unique_ptr<testsupport::TempDir> memory_temp_dir() {
  struct stat st;
  const bool in_memory =
      ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0;
  // The empty location leaves the choice of folder to TempDir.
  return std::make_unique<testsupport::TempDir>(in_memory ? "/dev/shm" : "");
}

void make_chain(const std::string& top, int depth, int every) {
  make_dirs(top);
  const auto file = [](int folder, const char* name) {
    const int fd = ::openat(folder, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error(std::string("create ") + name);
    ::close(fd);
  };
  // Only one directory descriptor is held at a time: the next level is opened relative to the
  // current one, which is then closed. Neither the descriptor count nor the path length grows with
  // depth.
  int folder = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= depth && folder >= 0; ++level) {
    // With every at 97 and a depth of 30000, levels 97, 194 and so on hold the extra files.
    const bool extras = every > 0 && level % every == 0;
    if (extras) file(folder, "a");
    if (::mkdirat(folder, "d", 0755) != 0)
      throw std::runtime_error("mkdir at depth " + std::to_string(level));
    if (extras) file(folder, "z");
    const int next = ::openat(folder, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = next;
  }
  // Reached when opening a new "d" failed and ended the loop early.
  if (folder < 0) throw std::runtime_error("open in chain " + top);
  // The file "bottom" lands in the deepest folder: with depth 3, its path is top/d/d/d/bottom.
  file(folder, "bottom");
  ::close(folder);
}

std::string error_line(const std::string& rendering) { return "Error: " + rendering + "\n"; }

}  // namespace cleanup_test
