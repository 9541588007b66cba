#pragma once
// The multipart/form-data body of an upload, built by us so that every byte
// is fixed: the boundary, the part headers, the exact length. The file part's
// bytes are pulled from a byte source while the body is sent, never held whole.
//
// A body is used by one thread at a time (the HTTP client's read callback on
// the request thread); it takes no lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace watch_folder_core {

// Size of the steps in which the file part is read.
inline constexpr size_t UPLOAD_READ_STEP = 8192;

// Reads up to `n` bytes into `buf`: the count, 0 at the end of the file, or a failure text.
using ByteSource = std::function<common::Result<size_t>(char* buf, size_t n)>;

// Four random 64-bit numbers as 16 lowercase hex digits each, joined by "-"; or
// the failure text of the entropy source.
common::Result<std::string> new_boundary();

// A file name in a part header: backslash, double quote, CR and LF each get a
// backslash before them.
std::string escape_part_file_name(std::string_view name);

class MultipartBody {
 public:
  explicit MultipartBody(std::string boundary) : boundary_(std::move(boundary)) {}

  // The file part; its bytes come from `source`, which must deliver exactly
  // `length` bytes and then report the end.
  void add_file(std::string_view field, std::string_view file_name, std::string_view content_type,
                uint64_t length, ByteSource source);
  void add_text(std::string_view field, std::string_view value);
  // Call once after the last part.
  void finish();

  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary=..."
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary_; }
  uint64_t content_length() const { return length_; }

  // Next bytes of the body in order, at most `n` (and at most UPLOAD_READ_STEP
  // from the file at a time): the count, 0 at the end, or a failure when the
  // source fails or delivers more or fewer bytes than announced.
  common::Result<size_t> read(char* buf, size_t n);

 private:
  struct Segment {
    std::string text;       // fixed bytes, or
    ByteSource source;      // the file's bytes when set
    uint64_t length = 0;    // of the file
  };
  void append_text(std::string bytes);

  std::string boundary_;
  std::vector<Segment> segments_;
  uint64_t length_ = 0;
  bool first_part_ = true;
  // Reading position.
  size_t segment_ = 0;
  uint64_t offset_ = 0;
};

}  // namespace watch_folder_core
