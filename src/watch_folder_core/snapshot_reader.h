#pragma once
// The byte source of an upload's file part: reads an open file while checking,
// before and after every read, that it is still the regular file with the size
// and modification time (whole milliseconds) that the owner saw in a listing.
//
// One thread at a time; no lock, nothing shared. The reader keeps no position
// of its own (the descriptor's offset, 0 after opening, is it) and caches
// nothing between checks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "common/result.h"
#include "common/unique_fd.h"

namespace watch_folder_core {

// An input/output error: a kind and a message, or a system error number
// (the same model as the process's own failures).
using IoError = common::FatalError;

template <class T>
using IoResult = common::Result<T, IoError>;

// A caller's buffer of which the first `filled` bytes hold data and the first
// `initialized` bytes have been written at least once (filled <= initialized <=
// data.size()).
struct PartialBuffer {
  std::span<char> data;
  size_t filled = 0;
  size_t initialized = 0;
};

class SnapshotReader {
 public:
  // Takes over `file` (read-only, just opened); checks nothing by itself.
  SnapshotReader(uint64_t expected_size, uint64_t expected_mtime, common::UniqueFd file)
      : expected_size_(expected_size), expected_mtime_(expected_mtime), file_(std::move(file)) {}
  SnapshotReader(SnapshotReader&&) noexcept = default;
  SnapshotReader& operator=(SnapshotReader&&) noexcept = default;

  uint64_t expected_size() const { return expected_size_; }
  uint64_t expected_mtime() const { return expected_mtime_; }
  int file() const { return file_.get(); }

  // fstat of the open file (never its name): a failure is the system's error;
  // not a regular file, another size or another modified_millis is the error of
  // kind Other "watched file changed during upload".
  IoResult<void> validate() const;

  // The validated read step: validate, one read(2) of up to buf.size() bytes,
  // validate again. Returns the count (0 = end of file, reported only after a
  // check that followed it passed); when the second check fails the bytes
  // read are not reported, only the error.
  IoResult<size_t> read(std::span<char> buf);

  // The other reading operations, each made of validated read steps. An
  // interrupted step (kind Interrupted) is repeated where a loop is involved;
  // the check failure (kind Other) never is.

  // One step into the first non-empty buffer (an empty one when all are empty).
  IoResult<size_t> read_vectored(std::span<const std::span<char>> bufs);
  static constexpr bool is_read_vectored() { return false; }
  // Fills `buf` completely; end of file first is kind UnexpectedEof, "failed to fill whole buffer".
  IoResult<void> read_exact(std::span<char> buf);
  // One step into the unfilled part of `buf` (zero-filled first, once).
  IoResult<void> read_buf(PartialBuffer& buf);
  // Fills the unfilled part of `buf` completely, as read_exact.
  IoResult<void> read_buf_exact(PartialBuffer& buf);
  // Appends steps to `out` until end of file; on an error the bytes appended
  // so far stay. Returns the count appended.
  IoResult<size_t> read_to_end(std::vector<char>& out);
  // read_to_end into the text's bytes; bytes that are not valid UTF-8 are
  // removed again and give kind InvalidData, "stream did not contain valid
  // UTF-8", unless reading itself failed, whose error is returned instead.
  IoResult<size_t> read_to_string(std::string& out);

 private:
  // Appends to any byte container with resize(); shared by the two read_to_*.
  template <class Bytes>
  IoResult<size_t> append_to_end(Bytes& out);

  uint64_t expected_size_;
  uint64_t expected_mtime_;
  common::UniqueFd file_;
};

}  // namespace watch_folder_core
