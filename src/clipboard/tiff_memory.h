#pragma once
// libtiff over memory buffers, with its messages kept out of standard error:
// the first error becomes part of the decode's or encode's error text, and
// the warnings that mean lost pixels while they are read count as errors.

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"

namespace clipboard::tiff {

// A memory file for libtiff: reads from `data`, or writes into `out`.
struct MemoryFile {
  const char* data = nullptr;
  std::string* out = nullptr;
  uint64_t size = 0;
  uint64_t offset = 0;
  std::string error;  // libtiff's first error message
  bool reading_pixels = false;
  bool lost_data = false;  // a codec made up pixels for data it could not decode
};

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Opens `file` with `mode` ("r" or "w"); no single allocation of libtiff's may
// exceed the decode bound. Null when libtiff refuses the file.
TiffPtr open_memory(MemoryFile& file, const char* mode);

// "The clipboard image could not be converted: " + `what`, with libtiff's
// first error after it in parentheses.
common::Err<std::string> failure(const std::string& what, const MemoryFile& file);

}  // namespace clipboard::tiff
