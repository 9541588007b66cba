/*
 * Builds TIFF files for tests through libtiff. write_tiff opens the file, sets the layout tags
 * with set_layout_tags, then orientation, fill order, predictor, compression options and a colour
 * map built from palette_entry. For each plane it packs every row with plane_rows and writes them
 * either as strips of rows_per_strip rows or as square tiles cut from those rows. The row size
 * comes from libtiff, so all tags must be set before TIFFScanlineSize64 is asked. The finished
 * file is read back and returned as bytes.
 */
#include "clipboard/tiff_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace cliptest {

namespace {

// The rows of one plane (all samples when contiguous), packed as in a TIFF.
std::vector<uint8_t> plane_rows(const Layout& l, uint32_t width, uint32_t height, const Samples& samples,
                                uint16_t plane, uint64_t row_bytes) {
  // Contiguous samples put all l.samples values of a pixel in one plane; separate planes hold one
  // value per pixel, and that value is the sample numbered `plane`.
  const uint16_t per_pixel = l.planar == PLANARCONFIG_CONTIG ? l.samples : 1;
  // Starts zeroed so that samples narrower than a byte can be ORed into place.
  std::vector<uint8_t> rows(row_bytes * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = rows.data() + y * row_bytes;
    for (uint32_t x = 0; x < width; ++x) {
      for (uint16_t i = 0; i < per_pixel; ++i) {
        const uint32_t s = l.planar == PLANARCONFIG_CONTIG ? i : plane;
        const uint32_t v = samples(x, y, s);
        // Counts samples, not bytes: contiguous RGB at x = 2, i = 1 gives index 7.
        const uint64_t index = uint64_t{x} * per_pixel + i;
        if (l.bits == 16) {
          auto v16 = static_cast<uint16_t>(v);
          std::memcpy(row + index * 2, &v16, 2);
        } else if (l.bits == 8) {
          row[index] = static_cast<uint8_t>(v);
        } else {
          // Below 8 bits, samples fill each byte from its high bit. At 4 bits, index 2 starts at
          // bit 8, so byte 1 shifted by 4 (the high nibble), and index 3 starts at bit 12, so byte
          // 1 shifted by 0.
          const uint64_t bit = index * l.bits;
          row[bit / 8] |= static_cast<uint8_t>(v << (8 - l.bits - bit % 8));
        }
      }
    }
  }
  return rows;
}

}  // namespace

void set_layout_tags(TIFF* t, const Layout& l, uint32_t width, uint32_t height) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
  // SampleFormat is written only when it is not unsigned, so the tag is left out for the default.
  if (l.sample_format != SAMPLEFORMAT_UINT) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.sample_format);
  if (l.tile != 0) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rows_per_strip);
  }
  // The same subsampling is set horizontally and vertically.
  if (l.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, l.subsampling, l.subsampling);
  if (l.extra != 0) {
    // Every extra sample is named: one as the layout says, the rest as
    // unspecified.
    const uint16_t colour = l.photometric == PHOTOMETRIC_RGB         ? 3
                            : l.photometric == PHOTOMETRIC_SEPARATED ? 4
                                                                     : 1;
    // There is one entry for each sample beyond the colour ones, and never fewer than one. RGB
    // with 5 samples gives 2 entries. An extra_index past the end makes .at throw
    // std::out_of_range.
    std::vector<uint16_t> extra(std::max<int>(l.samples - colour, 1), EXTRASAMPLE_UNSPECIFIED);
    extra.at(l.extra_index) = l.extra;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
  }
}

// Multiplying by 257 spreads an 8-bit step over 16 bits, and the cast wraps modulo 65536. Entry 1
// is {54481, 7967, 64764}.
std::array<uint16_t, 3> palette_entry(uint32_t i) {
  return {static_cast<uint16_t>(i * 977 * 257), static_cast<uint16_t>(i * 31 * 257),
          static_cast<uint16_t>(65535 - i * 3 * 257)};
}

std::string write_tiff(const Layout& l, uint32_t width, uint32_t height, const Samples& samples,
                       const testsupport::TempDir& dir) {
  // The name is fixed, so a second call in the same dir writes the same path.
  const std::string path = dir / "written.tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(t, nullptr);
  set_layout_tags(t, l, width, height);
  TIFFSetField(t, TIFFTAG_ORIENTATION, l.orientation);
  TIFFSetField(t, TIFFTAG_FILLORDER, l.fill_order);
  if (l.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, l.predictor);
  if (l.compression == COMPRESSION_CCITTFAX4) TIFFSetField(t, TIFFTAG_GROUP4OPTIONS, 0);
  // JPEG's own colour conversion, fed RGB rows; any other JPEG at its best.
  if (l.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (l.compression == COMPRESSION_JPEG && l.photometric != PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGQUALITY, 100);
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    // The colour map has 2^bits entries per channel, for example 16 at 4 bits.
    std::vector<uint16_t> r(1u << l.bits), g(r.size()), b(r.size());
    for (uint32_t i = 0; i < r.size(); ++i) {
      const std::array<uint16_t, 3> entry = palette_entry(i);
      r[i] = entry[0], g[i] = entry[1], b[i] = entry[2];
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }

  const uint16_t planes = l.planar == PLANARCONFIG_CONTIG ? 1 : l.samples;
  // Asked after the tags are set; with separate planes it is the size of one plane's row.
  const uint64_t row_bytes = TIFFScanlineSize64(t);
  for (uint16_t plane = 0; plane < planes; ++plane) {
    const std::vector<uint8_t> rows = plane_rows(l, width, height, samples, plane, row_bytes);
    if (l.tile == 0) {
      // The last strip is shorter: 12 rows at 5 per strip give strips of 5, 5 and 2.
      for (uint32_t y = 0; y < height; y += l.rows_per_strip) {
        const uint32_t n = std::min(l.rows_per_strip, height - y);
        std::vector<uint8_t> strip(rows.begin() + y * row_bytes, rows.begin() + (y + n) * row_bytes);
        // TIFFComputeStrip turns the first row and the plane into the strip's number.
        EXPECT_GE(TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y, plane), strip.data(),
                                        static_cast<tmsize_t>(strip.size())),
                  0)
            << l.name;
      }
      continue;
    }
    const uint64_t tile_row_bytes = TIFFTileRowSize64(t);
    for (uint32_t ty = 0; ty < height; ty += l.tile) {
      for (uint32_t tx = 0; tx < width; tx += l.tile) {
        // The buffer is always a full tile; parts past the image's right or bottom edge stay zero.
        std::vector<uint8_t> tile(tile_row_bytes * l.tile, 0);
        // Byte offset of column tx in a packed row. With 16-pixel tiles, 8-bit contiguous RGB and
        // tx = 16, it is 48.
        const uint64_t from = uint64_t{tx} * (l.planar == PLANARCONFIG_CONTIG ? l.samples : 1) * l.bits / 8;
        for (uint32_t y = ty; y < std::min(ty + l.tile, height); ++y) {
          // Clipped at the row's end. A 40-pixel RGB row has 120 bytes and a tile row 48; at tx =
          // 32, from = 96 and only 24 bytes are copied.
          const uint64_t n = std::min<uint64_t>(tile_row_bytes, row_bytes - from);
          std::memcpy(tile.data() + (y - ty) * tile_row_bytes, rows.data() + y * row_bytes + from, n);
        }
        EXPECT_GE(TIFFWriteEncodedTile(t, TIFFComputeTile(t, tx, ty, 0, plane), tile.data(),
                                       static_cast<tmsize_t>(tile.size())),
                  0)
            << l.name;
      }
    }
  }
  // Closing is what finishes the file, so it must come before the bytes are read back.
  TIFFClose(t);
  return testsupport::read_file(path);
}

}  // namespace cliptest
