#pragma once
// Shared helpers of the cleanup-mode tests: folders and files in a temporary
// folder, plan files, a live owner process, and one run of the mode.

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace cleanup_test {

bool exists(const std::string& path);       // lstat succeeds
void make_dirs(const std::string& path);    // mkdir -p
void touch(const std::string& path);        // an empty file
void make_symlink(const std::string& target, const std::string& link);

// [...] with the given entries as JSON strings, and {"paths":[...]}.
std::string paths_json(const std::vector<std::string>& paths);
std::string plan_json(const std::vector<std::string>& paths);

// A process that keeps running until the test ends (sleep 30), so that a target
// wrongly accepted would make the mode wait instead of delete.
class LiveOwner {
 public:
  LiveOwner();
  pid_t pid() const { return child_.pid(); }
  std::string pid_text() const { return std::to_string(pid()); }
  void end();  // kills and reaps it

 private:
  testsupport::Child child_;
};

// The id of a process that has ended and been reaped.
pid_t gone_pid();

// The outcome of one run of the mode: exit status and standard error.
struct Outcome {
  int status = -1;
  std::string stderr_text;
};

// Runs the bridge binary as `--cleanup <owner> <plan>` with HOME set to
// `home` ("" counts as unset). A run that is still waiting for its owner after
// a few seconds is killed (status -1), never left to delete.
Outcome run_mode(const std::string& owner, const std::string& plan, const std::string& home = "");

// "Error: " + the rendering of the process error, plus the line feed.
std::string error_line(const std::string& rendering);

}  // namespace cleanup_test
