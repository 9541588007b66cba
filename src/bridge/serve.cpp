#include "bridge/serve.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "bridge/request.h"
#include "common/thread.h"

namespace bridge {

namespace {

// Reads lines from a descriptor; a line never grows beyond `max` bytes, so an
// over-long line is recognised without reading it whole.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buf_(64 * 1024) {}

  // Fills `line` with the bytes up to and including the next newline, at most
  // `max` of them; an empty line means the end of input.
  common::ProcessResult read_line(std::string& line, size_t max) {
    line.clear();
    while (line.size() < max) {
      if (pos_ == len_) {
        ssize_t n = ::read(fd_, buf_.data(), buf_.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return common::Err{common::FatalError::system(errno)};
        }
        if (n == 0) return common::Ok{};
        pos_ = 0;
        len_ = static_cast<size_t>(n);
      }
      size_t want = std::min(len_ - pos_, max - line.size());
      const char* start = buf_.data() + pos_;
      if (const void* nl = std::memchr(start, '\n', want)) {
        size_t take = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
        line.append(start, take);
        pos_ += take;
        return common::Ok{};
      }
      line.append(start, want);
      pos_ += want;
    }
    return common::Ok{};
  }

 private:
  int fd_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
};

json::Value error_reply(std::string text, json::Value id) {
  return json::Object{{"error", json::Value(std::move(text))}, {"id", std::move(id)}};
}

}  // namespace

common::ProcessResult serve(dictation_output::DictationOutput& output, shortcuts::Control& control,
                            SharedStdoutHandle out, const ServeOptions& options) {
  auto in_flight = std::make_shared<std::atomic<unsigned>>(0);
  common::ProcessResult result = common::Ok{};
  LineReader reader(options.input_fd);
  common::ThreadScope scope;

  for (;;) {
    std::string line;
    auto read = reader.read_line(line, MAX_REQUEST_LINE_BYTES + 1);
    if (!read.ok()) {
      result = std::move(read);
      break;
    }
    if (line.empty()) break;
    if (line.size() > MAX_REQUEST_LINE_BYTES) {
      result = common::Err{common::FatalError::message(common::ErrorKind::InvalidData, "Request exceeds protocol limit")};
      break;
    }
    auto request = parse_request(line);
    line = std::string();
    if (!request) {
      auto w = send_response(*out, error_reply("Invalid desktop request", nullptr));
      if (!w.ok()) {
        result = std::move(w);
        break;
      }
      continue;
    }
    if (in_flight->fetch_add(1) >= MAX_IN_FLIGHT) {
      in_flight->fetch_sub(1);
      auto w = send_response(*out, error_reply("Native output is busy", json::Value(request->id)));
      if (!w.ok()) {
        result = std::move(w);
        break;
      }
      continue;
    }
    // The command is moved into a shared holder so that a thread that cannot
    // be started leaves nothing behind.
    auto req = std::make_shared<Request>(std::move(*request));
    scope.spawn([&output, &control, out, in_flight, req, &options] {
      // The slot is released once the response is written (or lost), also
      // when the request failed unexpectedly, so the count stays exact.
      struct Release {
        std::atomic<unsigned>& n;
        ~Release() { n.fetch_sub(1); }
      } release{*in_flight};
      DispatchResult r = options.dispatch ? options.dispatch(std::move(req->command))
                                          : dispatch_with_shortcuts(output, std::move(req->command), &control);
      json::Value response = r.ok() ? json::Value(json::Object{{"id", json::Value(req->id)},
                                                              {"result", std::move(r.value())}})
                                    : error_reply(std::move(r.error()), json::Value(req->id));
      (void)send_response(*out, std::move(response));
    });
  }

  if (scope.wait()) throw common::UnexpectedFailure("a request thread failed");
  return result;
}

}  // namespace bridge
