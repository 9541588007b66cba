#pragma once
// Writes test TIFF images with libtiff: any size, layout and stored sample
// values, in strips or tiles, planes together or apart.

#include <tiffio.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "support/process.h"

namespace cliptest {

// How a test image is laid out in its file.
struct Layout {
  const char* name;
  uint16_t photometric = PHOTOMETRIC_RGB;
  uint16_t bits = 8;
  uint16_t samples = 3;
  uint16_t extra = 0;  // EXTRASAMPLE_* of an extra sample, or 0 for no ExtraSamples tag
  uint16_t extra_index = 0;  // which extra sample `extra` names; the others are unspecified
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t compression = COMPRESSION_LZW;
  uint32_t rows_per_strip = 5;
  uint32_t tile = 0;  // square tiles of this size instead of strips
  uint16_t orientation = ORIENTATION_TOPLEFT;
  uint16_t fill_order = FILLORDER_MSB2LSB;
  uint16_t predictor = PREDICTOR_NONE;
  uint16_t subsampling = 2;  // YCbCr: chroma at half the resolution, or 1 for full
  uint16_t sample_format = SAMPLEFORMAT_UINT;  // SAMPLEFORMAT_INT: the samples are two's complement
};

// The stored value of sample `s` of the pixel in column `x`, row `y`.
using Samples = std::function<uint32_t(uint32_t x, uint32_t y, uint32_t s)>;

// The tags that give the layout of `l` at `width` × `height`: size, samples,
// planes, colour, compression, strips or tiles and the extra samples.
void set_layout_tags(TIFF* t, const Layout& l, uint32_t width, uint32_t height);

// A file of layout `l` at `width` × `height` storing `samples`, written in `dir`.
std::string write_tiff(const Layout& l, uint32_t width, uint32_t height, const Samples& samples,
                       const testsupport::TempDir& dir);

// The colour map that write_tiff gives a palette image: entry `index` as
// 16-bit red, green, blue (some of each above 255).
std::array<uint16_t, 3> palette_entry(uint32_t index);

}  // namespace cliptest
