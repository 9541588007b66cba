#pragma once
// Test support: runs a program (normally the bridge binary) with pipes on its
// standard input, output and error, and temporary folders.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Path of the built bridge binary, and of the test data that the repository
// carries (tests/data: third-party corpora with their licences).
std::string bridge_binary();
std::string test_data_dir();

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = -1;        // exit status, or the signal number
};

class Child {
 public:
  struct Options {
    std::vector<std::string> args;              // argv[1..]
    std::map<std::string, std::string> env;     // added to (or replacing in) the environment
    bool close_stdin = false;                   // start with descriptor 0 closed
    bool close_stdout = false;                  // start with descriptor 1 closed
    // Standard descriptors (0, 1 or 2) that the child gets on an open file
    // with O_NONBLOCK set, as an owner that made its pipe non-blocking hands it.
    std::vector<int> nonblocking = {};
    // Called in the child once its standard descriptors are in place, just
    // before it executes `program` (to lower a limit, or to become another
    // user); only system calls belong there. A false return ends the child
    // with status 126 instead.
    std::function<bool()> before_exec = {};
  };
  // Starts `program` with `opts`; standard input, output and error are pipes.
  Child(const std::string& program, const Options& opts);
  // Starts the bridge binary with the given arguments.
  explicit Child(std::vector<std::string> args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of `bytes` to the child's standard input; false when it fails.
  bool write(const std::string& bytes);
  // Closes the child's standard input (end of input).
  void close_stdin();
  // Closes our end of the child's standard output (the reader goes away).
  void close_stdout();
  // Reads the next line of standard output (without its newline), waiting at
  // most `timeout`; nullopt on timeout or end of output.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the child to end (killing it after `timeout`), then returns the
  // status; remaining output and error stay readable below.
  ExitStatus wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Everything the child wrote to standard output that read_line has not
  // returned, and everything it wrote to standard error (after wait()).
  std::string rest_of_stdout();
  std::string stderr_text();

 private:
  void drain(int fd, std::string& into, bool block_until_eof);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
  bool out_eof_ = false;
  std::optional<ExitStatus> status_;
};

// Everything one run of the bridge produced.
struct Outcome {
  ExitStatus status;
  std::string out, err;
};

// Runs the bridge with `args`, feeds it `input`, ends its input and waits.
Outcome run_bridge(std::vector<std::string> args, const std::string& input = "");

// A fresh temporary folder, removed with everything in it when destroyed. It
// is made in `base`, else in $TMPDIR, else in /tmp.
class TempDir {
 public:
  explicit TempDir(const std::string& base = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Path of `name` inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` to the file `name` inside the folder; returns its path.
  std::string write_file(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// Reads a whole file.
std::string read_file(const std::string& path);

}  // namespace testsupport
