#include "bridge/serve.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "bridge/request.h"
#include "common/ready_io.h"
#include "common/thread.h"

namespace bridge {

namespace {

// Reads lines from a descriptor into one buffer that lives as long as the
// loop, so that a line is neither copied nor given fresh memory: each line is
// handed out as a view into the buffer, valid until the next call. The buffer
// holds `max` bytes, the most a line may take, so an over-long line is
// recognised without reading it whole; it doubles as the read buffer, and
// bytes read past a line's newline stay there for the next lines.
class LineReader {
 public:
  LineReader(int fd, size_t max) : fd_(fd), max_(max), buf_(new char[max]) {}

  // Sets `line` to the bytes up to and including the next newline, at most
  // `max` of them, or to what is left before the end of input; an empty line
  // means the end of input. A read error ends the reading, whatever part of a
  // line was read before it.
  common::ProcessResult read_line(std::string_view& line) {
    // The bytes from pos_ to `scanned` are known to hold no newline.
    size_t scanned = pos_;
    for (;;) {
      const size_t stop = std::min(len_, pos_ + max_);
      if (const void* nl = std::memchr(buf_.get() + scanned, '\n', stop - scanned)) {
        const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - buf_.get()) + 1;
        line = std::string_view(buf_.get() + pos_, end - pos_);
        pos_ = end;
        return common::Ok{};
      }
      scanned = stop;
      if (len_ - pos_ >= max_) {
        line = std::string_view(buf_.get() + pos_, max_);
        pos_ += max_;
        return common::Ok{};
      }
      if (pos_ > 0) {
        // The unfinished line moves to the front once, when it first needs
        // more bytes: it came with the last read, so no byte is moved twice.
        std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
        len_ -= pos_;
        scanned -= pos_;
        pos_ = 0;
      }
      // Standard input may be non-blocking: an empty pipe is waited for.
      const ssize_t n =
          common::io_when_ready(fd_, POLLIN, [this] { return ::read(fd_, buf_.get() + len_, max_ - len_); });
      if (n < 0) return common::Err{common::FatalError::system(errno)};
      if (n == 0) {
        // A last line without a newline; the next call reads again and finds
        // the end.
        line = std::string_view(buf_.get(), len_);
        pos_ = len_;
        return common::Ok{};
      }
      len_ += static_cast<size_t>(n);
    }
  }

 private:
  const int fd_;
  const size_t max_;
  std::unique_ptr<char[]> buf_;  // left uninitialised: untouched pages cost no memory
  size_t pos_ = 0, len_ = 0;     // unread bytes are buf_[pos_, len_)
};

json::Value error_reply(std::string text, json::Value id) {
  return json::Object{{"error", json::Value(std::move(text))}, {"id", std::move(id)}};
}

}  // namespace

common::ProcessResult serve(dictation_output::DictationOutput& output, shortcuts::Control& control,
                            SharedStdoutHandle out, const ServeOptions& options) {
  auto in_flight = std::make_shared<std::atomic<unsigned>>(0);
  common::ProcessResult result = common::Ok{};
  // One byte over the limit is enough to recognise a line as too long.
  LineReader reader(options.input_fd, MAX_REQUEST_LINE_BYTES + 1);
  common::ThreadScope scope;

  for (;;) {
    std::string_view line;
    auto read = reader.read_line(line);
    if (!read.ok()) {
      result = std::move(read);
      break;
    }
    if (line.empty()) break;
    if (line.size() > MAX_REQUEST_LINE_BYTES) {
      result = common::Err{common::FatalError::message(common::ErrorKind::InvalidData, "Request exceeds protocol limit")};
      break;
    }
    // The request keeps copies of whatever it needs: the line's bytes are
    // overwritten by the next read.
    auto request = parse_request(line);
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
