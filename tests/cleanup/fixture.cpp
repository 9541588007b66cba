#include "cleanup/fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "json/value.h"

namespace cleanup_test {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void make_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string prefix = path.substr(0, i);
      if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("mkdir " + prefix);
    }
  }
}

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

pid_t gone_pid() {
  testsupport::Child child("/bin/true", testsupport::Child::Options{});
  child.wait();
  return child.pid();
}

Outcome run_mode(const std::string& owner, const std::string& plan, const std::string& home) {
  testsupport::Child::Options opts;
  opts.args = {"--cleanup", owner, plan};
  opts.env["HOME"] = home;
  testsupport::Child bridge(testsupport::bridge_binary(), opts);
  const testsupport::ExitStatus st = bridge.wait(std::chrono::seconds(4));
  Outcome out;
  out.status = st.exited ? st.code : -1;
  out.stderr_text = bridge.stderr_text();
  return out;
}

Outcome run_mode(const std::string& owner, const std::string& plan, const std::string& home,
                 const Limits& limits, std::chrono::milliseconds timeout,
                 const BeforeExec& before_exec, const std::vector<std::string>& launcher) {
  std::vector<std::string> args = launcher;
  args.insert(args.end(), {testsupport::bridge_binary(), "--cleanup", owner, plan});
  const std::string program = args.front();
  std::vector<std::string> env = {"HOME=" + home};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const auto lower = [](int resource, rlim_t value) {
      rlimit limit{};
      if (value == 0 || ::getrlimit(resource, &limit) != 0) return;
      limit.rlim_cur = value;
      ::setrlimit(resource, &limit);
    };
    lower(RLIMIT_NOFILE, limits.open_files);
    lower(RLIMIT_STACK, limits.stack_bytes);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(err[1], 2);
    if (null_fd > 2) ::close(null_fd);
    if (before_exec && !before_exec()) _exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(err[1]);

  Outcome out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{err[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer has gone: the run has ended
    out.stderr_text.append(buf, static_cast<size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::unique_ptr<testsupport::TempDir> memory_temp_dir() {
  struct stat st;
  if (::stat("/dev/shm", &st) != 0 || !S_ISDIR(st.st_mode) || ::access("/dev/shm", W_OK) != 0)
    return std::make_unique<testsupport::TempDir>();
  std::optional<std::string> saved;
  if (const char* tmpdir = std::getenv("TMPDIR")) saved = tmpdir;
  ::setenv("TMPDIR", "/dev/shm", 1);
  auto dir = std::make_unique<testsupport::TempDir>();
  if (saved)
    ::setenv("TMPDIR", saved->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  return dir;
}

void make_chain(const std::string& top, int depth, int every) {
  make_dirs(top);
  const auto file = [](int folder, const char* name) {
    const int fd = ::openat(folder, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error(std::string("create ") + name);
    ::close(fd);
  };
  int folder = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= depth && folder >= 0; ++level) {
    const bool extras = every > 0 && level % every == 0;
    if (extras) file(folder, "a");
    if (::mkdirat(folder, "d", 0755) != 0)
      throw std::runtime_error("mkdir at depth " + std::to_string(level));
    if (extras) file(folder, "z");
    const int next = ::openat(folder, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = next;
  }
  if (folder < 0) throw std::runtime_error("open in chain " + top);
  file(folder, "bottom");
  ::close(folder);
}

std::string error_line(const std::string& rendering) { return "Error: " + rendering + "\n"; }

}  // namespace cleanup_test
