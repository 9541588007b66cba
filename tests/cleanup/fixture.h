#pragma once
// Shared helpers of the cleanup-mode tests: folders and files in a temporary
// folder, plan files, a live owner process, and one run of the mode.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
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

// Resource limits set in the child before it executes the bridge; 0 leaves a
// limit as inherited. Only the soft limits change.
struct Limits {
  rlim_t open_files = 0;  // RLIMIT_NOFILE
  rlim_t stack_bytes = 0;  // RLIMIT_STACK
};

// Called in the child just before it executes the bridge (to enter a mount
// namespace, or to become another user); only system calls belong there. A
// false return ends the child with status 126 instead.
using BeforeExec = std::function<bool()>;

// run_mode with `limits`, standard input and output on /dev/null, waiting up
// to `timeout` before killing the run (status -1). A non-empty `launcher` (an
// absolute program path and its arguments, such as nsenter's) is executed in
// place of the bridge, with the bridge's command line after its own.
Outcome run_mode(const std::string& owner, const std::string& plan, const std::string& home,
                 const Limits& limits, std::chrono::milliseconds timeout,
                 const BeforeExec& before_exec = {},
                 const std::vector<std::string>& launcher = {});

// A temporary folder in memory (/dev/shm) when the system has one, else where
// TempDir makes it: deep trees are made and deleted there without waiting for
// a disk, whose cost is no part of what the tests check.
std::unique_ptr<testsupport::TempDir> memory_temp_dir();

// Creates the folder `top` and a chain of `depth` folders named "d" below it,
// by descriptors, since the deepest paths are far longer than the system lets
// a path be. Every `every` levels (0: none) a folder of the chain also holds
// the files "a" and "z", made before and after its "d", so that a walk meets
// some of them only after climbing back out of the chain.
void make_chain(const std::string& top, int depth, int every = 0);

// "Error: " + the rendering of the process error, plus the line feed.
std::string error_line(const std::string& rendering);

}  // namespace cleanup_test
