/*
 * Builds a multipart body as an ordered list of segments, either fixed text or a file source, and
 * adds up its length as parts are added. After the parts and one finish() call, read() walks the
 * segments in order, copying text and pulling file bytes, and fails unless each file delivers
 * exactly its announced length.
 */
#include "watch_folder_core/multipart.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/os_error.h"

namespace watch_folder_core {

common::Result<std::string> new_boundary() {
  uint64_t numbers[4] = {};
  if (getentropy(numbers, sizeof numbers) != 0) return common::err("boundary: " + common::os_error_text(errno));
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i) out += '-';
    // Each number gives 16 hex digits, most significant nibble first: shifts 60 down to 0 in steps
    // of 4.
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(numbers[i] >> shift) & 15];
  }
  return out;
}

std::string escape_part_file_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\\' || c == '"' || c == '\r' || c == '\n') out += '\\';
    out += c;
  }
  return out;
}

void MultipartBody::append_text(std::string bytes) {
  length_ += bytes.size();
  // Consecutive text merges into one segment, so a part head joins the preceding text; text after
  // a file segment starts a new one.
  if (!segments_.empty() && !segments_.back().source) {
    segments_.back().text += bytes;
  } else {
    segments_.push_back(Segment{std::move(bytes), nullptr, 0});
  }
}

void MultipartBody::add_file(std::string_view field, std::string_view file_name,
                             std::string_view content_type, uint64_t length, ByteSource source) {
  // Every part but the first begins with CRLF, which ends the previous part's content before its
  // delimiter.
  std::string head = first_part_ ? "" : "\r\n";
  head += "--" + boundary_ + "\r\n";
  head += "Content-Disposition: form-data; name=\"" + std::string(field) + "\"; filename=\"" +
          escape_part_file_name(file_name) + "\"\r\n";
  head += "Content-Type: " + std::string(content_type) + "\r\n\r\n";
  append_text(std::move(head));
  // The announced length counts toward content_length before any byte of the file is read.
  segments_.push_back(Segment{std::string(), std::move(source), length});
  length_ += length;
  first_part_ = false;
}

void MultipartBody::add_text(std::string_view field, std::string_view value) {
  std::string part = first_part_ ? "" : "\r\n";
  part += "--" + boundary_ + "\r\n";
  part += "Content-Disposition: form-data; name=\"" + std::string(field) + "\"\r\n\r\n";
  part += value;
  append_text(std::move(part));
  first_part_ = false;
}

// With no parts, the closing delimiter stands alone without a leading CRLF.
void MultipartBody::finish() { append_text((first_part_ ? "" : "\r\n") + ("--" + boundary_ + "--\r\n")); }

common::Result<size_t> MultipartBody::read(char* buf, size_t n) {
  while (segment_ < segments_.size()) {
    Segment& seg = segments_[segment_];
    if (!seg.source) {
      uint64_t left = seg.text.size() - offset_;
      // A used-up text segment advances and loops, so read returns 0 only after the last segment.
      if (left == 0) {
        ++segment_, offset_ = 0;
        continue;
      }
      size_t count = static_cast<size_t>(std::min<uint64_t>(left, n));
      std::memcpy(buf, seg.text.data() + offset_, count);
      offset_ += count;
      return count;
    }
    uint64_t left = seg.length - offset_;
    if (left == 0) {
      // The file must report its end before the rest of the body goes out.
      char probe[1];
      auto r = seg.source(probe, 1);
      if (!r) return common::err(std::move(r).error());
      if (*r != 0) return common::err("file part longer than announced");
      ++segment_, offset_ = 0;
      continue;
    }
    // For example, left 20000 and n 16384 give want 8192, the step cap.
    size_t want = static_cast<size_t>(std::min<uint64_t>({left, n, UPLOAD_READ_STEP}));
    auto r = seg.source(buf, want);
    if (!r) return common::err(std::move(r).error());
    // A source that ends early fails the read rather than returning 0, which would end the body
    // short of content_length.
    if (*r == 0) return common::err("file part shorter than announced");
    offset_ += *r;
    return *r;
  }
  return size_t{0};
}

}  // namespace watch_folder_core
