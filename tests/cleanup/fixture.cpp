#include "cleanup/fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <stdexcept>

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

std::string error_line(const std::string& rendering) { return "Error: " + rendering + "\n"; }

}  // namespace cleanup_test
