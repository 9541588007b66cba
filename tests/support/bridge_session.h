#pragma once
// One running bridge in bridge mode for end-to-end tests: request lines in,
// response lines out.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace testsupport {

class BridgeSession {
 public:
  // Starts the bridge binary with the test's pid as the owner; `env` is added
  // to the environment, and the standard descriptors in `nonblocking` are
  // handed over non-blocking.
  explicit BridgeSession(const std::map<std::string, std::string>& env = {}, std::vector<int> nonblocking = {});
  // Ends the bridge's input, waits for it to finish and expects exit status 0
  // (so that a sanitizer report in the bridge fails the test).
  ~BridgeSession();
  BridgeSession(const BridgeSession&) = delete;
  BridgeSession& operator=(const BridgeSession&) = delete;

  // Sends one request line and returns the response line ("" after a gtest
  // failure when none came).
  std::string call(const std::string& request);
  // The two halves of `call`, for requests that run at the same time.
  void send(const std::string& request);
  std::string next_line();

  // watch_register of `path` with request id `id`; returns the token ("" after
  // a gtest failure).
  std::string register_folder(int id, const std::string& path);

  // Number of descriptors the bridge has open right now.
  int open_fds() const;

  pid_t pid() const { return child_.pid(); }

 private:
  Child child_;
};

}  // namespace testsupport
