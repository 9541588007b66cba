/*
 * Runs a program with pipes on its standard input, output and error, and gives tests line reads,
 * whole writes, an exit status and temporary folders. A Child keeps standard output that it has
 * read but not yet returned in out_buf_, which read_line, wait and rest_of_stdout all share. wait
 * drains both output pipes while it polls the child, so a child that writes a lot never stalls,
 * and it caches the status so that later calls and the destructor do not wait again. run_bridge
 * feeds input from one thread while it reads lines on another.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

std::string bridge_binary() { return QDB_BRIDGE_BINARY; }
std::string test_data_dir() { return QDB_TEST_DATA_DIR; }

namespace {
// Throws with the text for errno, so it must be called right after the failing call, before
// anything else can change errno.
void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}
}  // namespace

Child::Child(std::vector<std::string> args) : Child(bridge_binary(), Options{std::move(args), {}, false, false}) {}

Child::Child(const std::string& program, const Options& opts) {
  // A child that has ended must not take the test down with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Every end is close-on-exec; dup2 gives descriptors 0 to 2 without that flag, so only those
  // three reach the new program.
  must(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
  // The flag belongs to the child's end only: ours stay blocking.
  const int child_end[] = {in[0], out[1], err[1]};
  // Index 0 maps to in[0], 1 to out[1] and 2 to err[1]; any other number throws.
  for (int fd : opts.nonblocking) {
    must(fd >= 0 && fd <= 2 && fcntl(child_end[fd], F_SETFL, fcntl(child_end[fd], F_GETFL) | O_NONBLOCK) == 0,
         "O_NONBLOCK");
  }
  // Copies our environment except for names that opts.env sets, then appends opts.env. For
  // example, {"SSL_CERT_FILE": p} drops an inherited SSL_CERT_FILE and adds SSL_CERT_FILE=p.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos && opts.env.count(kv.substr(0, eq))) continue;
    env_strings.push_back(kv);
  }
  for (auto& [k, v] : opts.env) env_strings.push_back(k + "=" + v);
  // argv and envp are built before fork, so after fork the child only needs dup2, close and
  // execve.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& a : opts.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_ = fork();
  must(pid_ >= 0, "fork");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (opts.close_stdin) close(0);
    if (opts.close_stdout) close(1);
    // A child can end with 126 when before_exec refuses or with 127 when execve fails, so a test
    // can tell these from the program's own status.
    if (opts.before_exec && !opts.before_exec()) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes the child's ends so that our reads see end of output when the child exits,
  // and the child sees end of input once close_stdin runs.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

// Kills the child only if wait has not already reaped it.
Child::~Child() {
  if (!status_) {
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

// Loops over partial writes and retries on EINTR. With SIGPIPE ignored, writing to an ended child
// returns false instead of killing the test, as does a write after close_stdin.
bool Child::write(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(in_, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void Child::close_stdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Child::close_stdout() {
  if (out_ >= 0) close(out_);
  out_ = -1;
  out_eof_ = true;
}

// A buffered line is returned even after end of output. A last line without a newline is never
// returned; it stays for rest_of_stdout.
std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = out_buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = out_buf_.substr(0, nl);
      out_buf_.erase(0, nl + 1);
      return line;
    }
    if (out_eof_ || out_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // A poll that times out comes back here, and the deadline check above ends the loop.
    if (r <= 0) continue;
    char buf[65536];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out_eof_ = true;
      continue;
    }
    out_buf_.append(buf, static_cast<size_t>(n));
  }
}

// With block_until_eof false, the poll timeout is 0, so it takes only what is readable now. With
// it true, each read waits up to 5 s and stops at end of output or on an error.
void Child::drain(int fd, std::string& into, bool block_until_eof) {
  if (fd < 0) return;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, block_until_eof ? 5000 : 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    into.append(buf, static_cast<size_t>(n));
  }
}

// Checks every 2 ms, draining as it goes. Past the deadline it sends SIGKILL and reaps the child
// with a blocking waitpid, then the final drains collect what is left.
ExitStatus Child::wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  for (;;) {
    // Keep the pipes flowing so that the child never blocks on a full pipe.
    if (!out_eof_) drain(out_, out_buf_, false);
    drain(err_, err_buf_, false);
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!out_eof_) drain(out_, out_buf_, true);
  drain(err_, err_buf_, true);
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.exited = true;
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    // For a signal, exited stays false and code holds the signal number.
    s.code = WTERMSIG(st);
  }
  status_ = s;
  return s;
}

std::string Child::rest_of_stdout() {
  std::string s = std::move(out_buf_);
  // Clearing after the move leaves a defined empty buffer, so a second call returns "".
  out_buf_.clear();
  return s;
}

std::string Child::stderr_text() { return err_buf_; }

// The feeder writes all of the input and then closes stdin. The loop ends at end of output or
// after 20 s with no full line. The join comes before wait because the thread uses c.
Outcome run_bridge(std::vector<std::string> args, const std::string& input) {
  Child c(std::move(args));
  // Feed the input from a thread of its own, so that a child that writes a lot
  // before reading on never blocks against us.
  std::thread feeder([&] {
    c.write(input);
    c.close_stdin();
  });
  // Let the child's output flow while it runs.
  std::string early;
  while (auto line = c.read_line(std::chrono::seconds(20))) early += *line + "\n";
  feeder.join();
  Outcome r;
  r.status = c.wait();
  // Lines get their newlines back, followed by any partial last line left in the buffer.
  r.out = early + c.rest_of_stdout();
  r.err = c.stderr_text();
  return r;
}

TempDir::TempDir(const std::string& base) {
  const char* tmpdir = getenv("TMPDIR");
  // The base is used if given, else $TMPDIR if it is set and not empty, else /tmp. mkdtemp fills
  // in the XXXXXX in place.
  std::string tmpl = (!base.empty() ? base : std::string(tmpdir && *tmpdir ? tmpdir : "/tmp")) + "/qdb-test-XXXXXX";
  must(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Permissions may have been taken away by a test; give them back first.
  std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

// Writes in binary mode, truncating any existing file. No failure is reported; the path is
// returned either way.
std::string TempDir::write_file(const std::string& name, const std::string& content) const {
  std::string p = path_ + "/" + name;
  std::ofstream f(p, std::ios::binary);
  f << content;
  return p;
}

// Returns the bytes as they are; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace testsupport
