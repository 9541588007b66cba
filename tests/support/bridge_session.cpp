/*
 * Runs the bridge binary as a child given the test's pid and talks to it over its standard input
 * and output. call() writes one request line and reads one response; a missing line becomes a
 * gtest failure and an empty string. The destructor closes input, waits and expects a clean exit.
 */
#include "support/bridge_session.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

namespace testsupport {

BridgeSession::BridgeSession(const std::map<std::string, std::string>& env, std::vector<int> nonblocking)
    : child_(bridge_binary(), Child::Options{{std::to_string(getpid())}, env, false, false, std::move(nonblocking)}) {}

BridgeSession::~BridgeSession() {
  child_.close_stdin();
  const ExitStatus status = child_.wait();
  // A sanitizer report in the bridge shows here, as a failed exit and its text.
  EXPECT_TRUE(status.exited && status.code == 0) << "bridge ended with " << status.code << "\n" << child_.stderr_text();
}

std::string BridgeSession::call(const std::string& request) {
  send(request);
  auto line = child_.read_line();
  EXPECT_TRUE(line) << "no response to " << request;
  return line.value_or("");
}

void BridgeSession::send(const std::string& request) { EXPECT_TRUE(child_.write(request + "\n")); }

std::string BridgeSession::next_line() {
  auto line = child_.read_line();
  EXPECT_TRUE(line) << "no response line";
  return line.value_or("");
}

std::string BridgeSession::register_folder(int id, const std::string& path) {
  const std::string line =
      call(R"({"id":)" + std::to_string(id) + R"(,"method":"watch_register","path":")" + path + R"("})");
  std::smatch m;
  // A token is exactly 64 lowercase hex digits. When none matches, m holds no group and the empty
  // string is returned.
  static const std::regex token_re(R"re("token":"([0-9a-f]{64})")re");
  EXPECT_TRUE(std::regex_search(line, m, token_re)) << line;
  return m.size() > 1 ? m[1].str() : "";
}

int BridgeSession::open_fds() const {
  const std::string dir = "/proc/" + std::to_string(child_.pid()) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

}  // namespace testsupport
