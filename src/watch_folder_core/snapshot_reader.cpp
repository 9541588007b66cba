/*
 * Builds every read operation on one validated step, read, which fstats the open file around each
 * read(2). Looping operations retry only errors of kind Interrupted; a changed file, a system
 * error or end of file before the goal stops them. read_vectored and read_buf narrow their buffers
 * to one span and take a single step.
 */
#include "watch_folder_core/snapshot_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "watch_folder_core/modified_millis.h"
#include "common/utf.h"

namespace watch_folder_core {

namespace {

using common::ErrorKind;

// Kind Other, so no loop retries it: a changed file stays an error.
IoError changed() { return IoError::message(ErrorKind::Other, "watched file changed during upload"); }
IoError short_fill() { return IoError::simple(ErrorKind::UnexpectedEof, "failed to fill whole buffer"); }
bool interrupted(const IoError& e) { return e.kind() == ErrorKind::Interrupted; }

// The smallest step read_to_end asks for; it also uses whatever spare room the
// container already has.
constexpr size_t kMinAppendStep = 8192;

}  // namespace

IoResult<void> SnapshotReader::validate() const {
  struct stat st;
  if (::fstat(file_.get(), &st) != 0) return common::Err{IoError::system(errno)};
  // A directory or other non-regular node counts as changed even with a matching size.
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != expected_size_) {
    return common::Err{changed()};
  }
  if (modified_millis(st) != expected_mtime_) return common::Err{changed()};
  return common::Ok{};
}

IoResult<size_t> SnapshotReader::read(std::span<char> buf) {
  if (auto v = validate(); !v) return common::Err{std::move(v.error())};
  const ssize_t n = ::read(file_.get(), buf.data(), buf.size());
  if (n < 0) return common::Err{IoError::system(errno)};
  // Checked again after the read, so bytes from a file that changed meanwhile are dropped.
  if (auto v = validate(); !v) return common::Err{std::move(v.error())};
  return static_cast<size_t>(n);
}

IoResult<size_t> SnapshotReader::read_vectored(std::span<const std::span<char>> bufs) {
  const auto it = std::find_if(bufs.begin(), bufs.end(), [](std::span<char> b) { return !b.empty(); });
  return read(it == bufs.end() ? std::span<char>() : *it);
}

IoResult<void> SnapshotReader::read_exact(std::span<char> buf) {
  while (!buf.empty()) {
    auto n = read(buf);
    if (!n) {
      if (interrupted(n.error())) continue;
      return common::Err{std::move(n.error())};
    }
    if (n.value() == 0) return common::Err{short_fill()};
    buf = buf.subspan(n.value());
  }
  return common::Ok{};
}

IoResult<void> SnapshotReader::read_buf(PartialBuffer& buf) {
  // Zeroing once, up to data.size(), lets later calls skip the memset.
  if (buf.initialized < buf.data.size()) {
    std::memset(buf.data.data() + buf.initialized, 0, buf.data.size() - buf.initialized);
    buf.initialized = buf.data.size();
  }
  auto n = read(buf.data.subspan(buf.filled));
  if (!n) return common::Err{std::move(n.error())};
  buf.filled += n.value();
  return common::Ok{};
}

IoResult<void> SnapshotReader::read_buf_exact(PartialBuffer& buf) {
  while (buf.filled < buf.data.size()) {
    const size_t before = buf.filled;
    auto r = read_buf(buf);
    if (!r) {
      if (interrupted(r.error())) continue;
      return r;
    }
    // A step that added nothing means end of file came before the buffer filled up.
    if (buf.filled == before) return common::Err{short_fill()};
  }
  return common::Ok{};
}

template <class Bytes>
IoResult<size_t> SnapshotReader::append_to_end(Bytes& out) {
  const size_t start = out.size();
  for (;;) {
    const size_t len = out.size();
    // Example: capacity 20000 and size 5000 give a step of 15000; capacity and size both 5000 give
    // 8192.
    const size_t step = std::max(kMinAppendStep, out.capacity() - len);
    out.resize(len + step);
    auto n = read(std::span<char>(out.data() + len, step));
    // Shrinks back to the bytes really read, or to len on failure, so the zero padding never
    // stays.
    out.resize(len + (n ? n.value() : 0));
    if (!n) {
      if (interrupted(n.error())) continue;
      return common::Err{std::move(n.error())};
    }
    if (n.value() == 0) return out.size() - start;
  }
}

IoResult<size_t> SnapshotReader::read_to_end(std::vector<char>& out) { return append_to_end(out); }

IoResult<size_t> SnapshotReader::read_to_string(std::string& out) {
  const size_t start = out.size();
  auto r = append_to_end(out);
  // Only the newly appended bytes are checked; after a read error they are still removed if
  // invalid, but the read error is what gets returned.
  if (!common::is_valid_utf8(std::string_view(out).substr(start))) {
    out.resize(start);
    if (r) return common::Err{IoError::simple(ErrorKind::InvalidData, "stream did not contain valid UTF-8")};
  }
  return r;
}

}  // namespace watch_folder_core
