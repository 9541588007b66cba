#pragma once
// What decoding a TIFF holds at once, counted before anything large is
// allocated: libtiff's copy of the first directory, its arrays of strip or
// tile positions, and what the image's codec keeps while it decodes. The
// counts stay at or above what libtiff and its codecs really allocate.

#include <tiffio.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/tiff_memory.h"
#include "common/result.h"

namespace clipboard::tiff {

// Byte counts of the decode: products of 32-bit sizes, summed, never overflow.
using Bytes = unsigned __int128;

// Small state that a decode holds whatever the image: libtiff's colour tables
// (64 KiB each for 16-bit samples, 384 KiB for a 16-bit palette) and the
// codecs' fixed state (tens of KiB).
constexpr Bytes kDecoderStateBytes = 1 << 20;

// Most entries that libtiff pads an array of strip or tile positions to when
// the file gives fewer than the image has strips or tiles, for each of the two
// arrays (offsets and byte counts) of 64-bit values.
constexpr Bytes kPaddedStrileBytes = Bytes{2} * 8 * 1'000'000;

// The strip or tile that libtiff decodes at a time, in pixels.
struct Segment {
  uint64_t width = 0, height = 0;
  Bytes pixels() const { return Bytes{width} * height; }
};

// The segment of the open image `t`: a tile, or a strip of the whole image
// width and its rows per strip (at most the image's height).
Segment segment_of(TIFF* t);

// What libtiff holds of the first directory's tag values, read when the file
// is opened and kept until it is closed, counted from the file's own bytes
// before libtiff reads them. Absent when the file has no TIFF header or its
// first directory lies outside it.
std::optional<Bytes> directory_bytes(std::string_view tiff);

// The two arrays of strip or tile positions as libtiff holds them for the
// open image `t`: a 64-bit offset and byte count for each strip or tile of
// each plane.
Bytes positions_bytes(TIFF* t);

// What the codec of the open image `t`, stored in `tiff`, holds while it
// decodes, beyond libtiff's own strip or tile buffer. Absent for codecs whose
// decoders allocate as much as their data asks: no bound can be checked
// before they do.
std::optional<Bytes> codec_bytes(TIFF* t, std::string_view tiff);

// What a JPEG stream tells before its first scan, read the way libjpeg reads
// markers.
struct JpegStart {
  uint32_t rows = 0;  // the frame's height
  // Whether libjpeg keeps every coefficient of the frame while it decodes:
  // for a progressive stream, and for one whose first scan lacks a
  // component (the others come in later scans).
  bool keeps_coefficients = false;
  // Each component's horizontal and vertical sampling factors; no components
  // when the frame gives more than libjpeg takes.
  uint8_t components = 0;
  std::array<uint8_t, 10> h_sampling{}, v_sampling{};

  // The bytes of all those coefficients for `rows` rows of `width` pixels:
  // 128 for each 8 × 8 block of each component, whose rows and columns of
  // blocks are padded to its sampling factors. Absent without components or
  // with a factor that libjpeg refuses.
  std::optional<uint64_t> coefficient_bytes(uint64_t width, uint64_t rows) const;
};
// Absent when the stream has no frame header and first scan header in its
// first `budget` bytes (libjpeg decodes nothing then), or when that budget
// runs out; `budget` is reduced by the bytes examined.
std::optional<JpegStart> jpeg_start(std::string_view stream, uint64_t& budget);

// The failure of an image that needs `bytes` bytes, more than the bound.
common::Err<std::string> too_large(Bytes bytes, const MemoryFile& file);

}  // namespace clipboard::tiff
