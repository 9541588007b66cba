// Decoding TIFF images of every common layout, and the memory that decoding
// may hold.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "clipboard/damaged_tiffs.h"
#include "clipboard/tiff_codec.h"
#include "clipboard/tiff_writer.h"
#include "support/process.h"
#include "support/sanitizers.h"

namespace {

using cliptest::Layout;
using cliptest::set_layout_tags;

constexpr uint32_t kWidth = 37, kHeight = 29;

uint32_t sample_value(uint32_t x, uint32_t y, uint32_t s, uint16_t bits) {
  uint32_t h = (x * 2654435761u) ^ (y * 40503u + 7) ^ (s * 2246822519u);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h & ((bits == 16 ? 0x10000u : 1u << bits) - 1);
}

// The test image of layout `l`: kWidth × kHeight pixels of sample_value.
std::string write_tiff(const Layout& l, const testsupport::TempDir& dir) {
  return cliptest::write_tiff(
      l, kWidth, kHeight, [&l](uint32_t x, uint32_t y, uint32_t s) { return sample_value(x, y, s, l.bits); }, dir);
}

uint8_t unpremultiply(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  return static_cast<uint8_t>(std::min<unsigned>(255, (c * 255u + a / 2u) / a));
}

// What the pixel that a file of layout `l` stores at column `x`, row `y`
// shows: each sample as 8 bits (16-bit ones by their high byte, fewer bits
// spread over 0 to 255, signed ones shifted up by half their range), alpha
// from the first extra sample (an unnamed fourth sample of RGB too),
// premultiplied colour divided by alpha (16-bit colour by 16-bit alpha),
// grey inverted for MinIsWhite, palette entries by their high byte, CMYK as
// (255 - C)(255 - K) / 255.
std::array<uint8_t, 4> stored_pixel(const Layout& l, uint32_t x, uint32_t y) {
  const auto stored = [&](uint32_t s) {
    const uint32_t v = sample_value(x, y, s, l.bits);
    return l.sample_format == SAMPLEFORMAT_INT ? v ^ (1u << (l.bits - 1)) : v;
  };
  const auto eight = [&](uint32_t s) {
    const uint32_t v = stored(s);
    return static_cast<uint8_t>(l.bits == 16 ? v >> 8 : v * 255 / ((1u << l.bits) - 1));
  };
  const uint32_t colours = l.photometric == PHOTOMETRIC_RGB ? 3 : l.photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
  const bool alpha = l.samples > colours && (l.extra == EXTRASAMPLE_ASSOCALPHA || l.extra == EXTRASAMPLE_UNASSALPHA ||
                                             (l.photometric == PHOTOMETRIC_RGB && l.extra != EXTRASAMPLE_ASSOCALPHA));
  const uint8_t a = alpha ? eight(colours) : 255;
  const auto colour = [&](uint32_t s) -> uint8_t {
    if (l.extra != EXTRASAMPLE_ASSOCALPHA) return eight(s);
    if (l.bits != 16) return unpremultiply(eight(s), a);
    const uint64_t a16 = stored(colours);
    return a16 == 0 ? 0 : static_cast<uint8_t>(std::min<uint64_t>(65535, (stored(s) * 65535 + a16 / 2) / a16) >> 8);
  };
  std::array<uint8_t, 4> c{};
  for (uint32_t s = 0; s < colours && l.photometric != PHOTOMETRIC_PALETTE; ++s) c[s] = colour(s);
  switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
      c[0] = static_cast<uint8_t>(255 - c[0]);
      [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
      return {c[0], c[0], c[0], a};
    case PHOTOMETRIC_PALETTE: {
      const std::array<uint16_t, 3> entry = cliptest::palette_entry(sample_value(x, y, 0, l.bits));
      return {static_cast<uint8_t>(entry[0] >> 8), static_cast<uint8_t>(entry[1] >> 8),
              static_cast<uint8_t>(entry[2] >> 8), a};
    }
    case PHOTOMETRIC_SEPARATED: {
      const auto ink = [&](uint8_t v) { return static_cast<uint8_t>((255 - v) * (255 - c[3]) / 255); };
      return {ink(c[0]), ink(c[1]), ink(c[2]), a};
    }
    default:
      return {c[0], c[1], c[2], a};
  }
}

// The picture that a file of `l` shows: the pixels that write_tiff stores,
// as stored_pixel reads them, each put where the orientation tag says. The
// file's first row is the picture's top (1, 2), bottom (3, 4), left (5, 8) or
// right (6, 7) side, its first column the left (1, 4), right (2, 3), top
// (5, 6) or bottom (7, 8).
clipboard::ImageData oriented_picture(const Layout& l) {
  const uint32_t w = kWidth, h = kHeight;
  const bool turned = l.orientation >= ORIENTATION_LEFTTOP;
  clipboard::ImageData picture{turned ? h : w, turned ? w : h, std::vector<uint8_t>(uint64_t{w} * h * 4)};
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t c = 0; c < w; ++c) {
      uint32_t x = c, y = r;
      switch (l.orientation) {
        case ORIENTATION_TOPRIGHT: x = w - 1 - c; break;
        case ORIENTATION_BOTRIGHT: x = w - 1 - c, y = h - 1 - r; break;
        case ORIENTATION_BOTLEFT: y = h - 1 - r; break;
        case ORIENTATION_LEFTTOP: x = r, y = c; break;
        case ORIENTATION_RIGHTTOP: x = h - 1 - r, y = c; break;
        case ORIENTATION_RIGHTBOT: x = h - 1 - r, y = w - 1 - c; break;
        case ORIENTATION_LEFTBOT: x = r, y = w - 1 - c; break;
        default: break;
      }
      const std::array<uint8_t, 4> pixel = stored_pixel(l, c, r);
      std::copy(pixel.begin(), pixel.end(), picture.bytes.data() + (uint64_t{y} * picture.width + x) * 4);
    }
  }
  return picture;
}

// The image as libtiff's RGBA conversion reads it (for lossy JPEG, which has
// no stored values to compare with).
std::vector<uint8_t> libtiff_reading(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "rm");
  if (t == nullptr) return {};
  uint32_t width = 0, height = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint8_t> out(uint64_t{width} * height * 4);
  std::vector<uint32_t> raster(uint64_t{width} * height);
  if (!TIFFReadRGBAImageOriented(t, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) out.clear();
  for (uint64_t i = 0; i < raster.size() && !out.empty(); ++i) {
    out[i * 4] = TIFFGetR(raster[i]), out[i * 4 + 1] = TIFFGetG(raster[i]);
    out[i * 4 + 2] = TIFFGetB(raster[i]), out[i * 4 + 3] = TIFFGetA(raster[i]);
  }
  TIFFClose(t);
  return out;
}

class TiffDecode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TIFFSetWarningHandler(nullptr); }
};

TEST_F(TiffDecode, GivesTheStoredPixelsForEveryLayout) {
  const uint16_t assoc = EXTRASAMPLE_ASSOCALPHA, unassoc = EXTRASAMPLE_UNASSALPHA;
  const std::vector<Layout> layouts = {
      {.name = "rgb"},
      {.name = "rgb, no compression", .compression = COMPRESSION_NONE},
      {.name = "rgb, PackBits", .compression = COMPRESSION_PACKBITS},
      {.name = "rgb, Deflate with predictor", .compression = COMPRESSION_ADOBE_DEFLATE, .predictor = PREDICTOR_HORIZONTAL},
      {.name = "rgb, Zstandard", .compression = COMPRESSION_ZSTD},
      {.name = "rgb, one strip", .rows_per_strip = kHeight},
      {.name = "rgb, bits in reverse order", .fill_order = FILLORDER_LSB2MSB},
      {.name = "rgb, bits in reverse order, uncompressed", .compression = COMPRESSION_NONE, .fill_order = FILLORDER_LSB2MSB},
      {.name = "rgb, planes apart", .planar = PLANARCONFIG_SEPARATE},
      {.name = "rgb, tiled", .compression = COMPRESSION_ADOBE_DEFLATE, .tile = 16},
      {.name = "rgb, tiled, planes apart, bottom left", .planar = PLANARCONFIG_SEPARATE, .tile = 16,
       .orientation = ORIENTATION_BOTLEFT},
      {.name = "rgb, 16-bit", .bits = 16},
      {.name = "rgba, associated alpha", .samples = 4, .extra = assoc},
      {.name = "rgba, unassociated alpha", .samples = 4, .extra = unassoc},
      {.name = "rgba, unassociated alpha, tiled", .samples = 4, .extra = unassoc, .tile = 16},
      {.name = "rgba, unassociated alpha, planes apart", .samples = 4, .extra = unassoc, .planar = PLANARCONFIG_SEPARATE},
      {.name = "rgba, unassociated alpha, 16-bit", .bits = 16, .samples = 4, .extra = unassoc},
      {.name = "rgba, unspecified extra sample", .samples = 4, .extra = EXTRASAMPLE_UNSPECIFIED},
      {.name = "grey", .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1},
      {.name = "grey, 16-bit, tiled", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 1, .tile = 16},
      {.name = "grey, 4-bit", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 4, .samples = 1},
      {.name = "grey with alpha", .photometric = PHOTOMETRIC_MINISBLACK, .samples = 2, .extra = unassoc},
      {.name = "grey with associated alpha", .photometric = PHOTOMETRIC_MINISBLACK, .samples = 2, .extra = assoc},
      {.name = "grey with alpha, 16-bit, tiled", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 2,
       .extra = unassoc, .tile = 16},
      {.name = "grey with alpha, 2-bit, planes apart", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 2, .samples = 2,
       .extra = unassoc, .planar = PLANARCONFIG_SEPARATE},
      {.name = "grey, white is zero, 16-bit", .photometric = PHOTOMETRIC_MINISWHITE, .bits = 16, .samples = 1},
      {.name = "rgb, 16-bit, tiled, planes apart", .bits = 16, .planar = PLANARCONFIG_SEPARATE, .tile = 16},
      {.name = "rgba, associated alpha, 16-bit, planes apart", .bits = 16, .samples = 4, .extra = assoc,
       .planar = PLANARCONFIG_SEPARATE},
      {.name = "rgb, 4-bit", .bits = 4},
      {.name = "cmyk with alpha", .photometric = PHOTOMETRIC_SEPARATED, .samples = 5, .extra = unassoc},
      {.name = "cmyk, 16-bit", .photometric = PHOTOMETRIC_SEPARATED, .bits = 16, .samples = 4},
      {.name = "cmyk with alpha, 16-bit, tiled, planes apart", .photometric = PHOTOMETRIC_SEPARATED, .bits = 16,
       .samples = 5, .extra = unassoc, .planar = PLANARCONFIG_SEPARATE, .tile = 16},
      {.name = "palette, 2-bit, planes apart", .photometric = PHOTOMETRIC_PALETTE, .bits = 2, .samples = 1,
       .planar = PLANARCONFIG_SEPARATE},
      {.name = "palette, 16-bit", .photometric = PHOTOMETRIC_PALETTE, .bits = 16, .samples = 1},
      {.name = "bilevel, Group 4 fax", .photometric = PHOTOMETRIC_MINISWHITE, .bits = 1, .samples = 1,
       .compression = COMPRESSION_CCITTFAX4, .rows_per_strip = kHeight},
      {.name = "bilevel, bits in reverse order", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 1, .samples = 1,
       .compression = COMPRESSION_PACKBITS, .fill_order = FILLORDER_LSB2MSB},
      {.name = "palette", .photometric = PHOTOMETRIC_PALETTE, .samples = 1},
      {.name = "palette, 4-bit, tiled", .photometric = PHOTOMETRIC_PALETTE, .bits = 4, .samples = 1, .tile = 16},
      {.name = "cmyk", .photometric = PHOTOMETRIC_SEPARATED, .samples = 4},
      {.name = "grey with associated alpha, 16-bit", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 2,
       .extra = assoc},
      {.name = "rgba, associated alpha, 16-bit, tiled", .bits = 16, .samples = 4, .extra = assoc, .tile = 16},
      {.name = "cmyk with associated alpha, 16-bit", .photometric = PHOTOMETRIC_SEPARATED, .bits = 16, .samples = 5,
       .extra = assoc},
      // Signed samples, shifted up by half their range.
      {.name = "grey, signed 8-bit", .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1,
       .sample_format = SAMPLEFORMAT_INT},
      {.name = "grey, signed 16-bit, tiled", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 1,
       .tile = 16, .sample_format = SAMPLEFORMAT_INT},
      {.name = "grey, white is zero, signed 16-bit", .photometric = PHOTOMETRIC_MINISWHITE, .bits = 16, .samples = 1,
       .sample_format = SAMPLEFORMAT_INT},
      {.name = "grey with alpha, signed 16-bit, planes apart", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 16,
       .samples = 2, .extra = unassoc, .planar = PLANARCONFIG_SEPARATE, .sample_format = SAMPLEFORMAT_INT},
      {.name = "rgb, signed 8-bit", .sample_format = SAMPLEFORMAT_INT},
      {.name = "rgb, signed 8-bit, planes apart", .planar = PLANARCONFIG_SEPARATE, .sample_format = SAMPLEFORMAT_INT},
      {.name = "rgb, signed 16-bit", .bits = 16, .sample_format = SAMPLEFORMAT_INT},
      {.name = "rgb, signed 16-bit, tiled, planes apart", .bits = 16, .planar = PLANARCONFIG_SEPARATE, .tile = 16,
       .sample_format = SAMPLEFORMAT_INT},
      {.name = "rgba, signed 8-bit, unassociated alpha", .samples = 4, .extra = unassoc,
       .sample_format = SAMPLEFORMAT_INT},
      {.name = "rgba, signed 8-bit, unspecified extra sample, uncompressed", .samples = 4,
       .extra = EXTRASAMPLE_UNSPECIFIED, .compression = COMPRESSION_NONE, .sample_format = SAMPLEFORMAT_INT},
      {.name = "rgba, signed 8-bit, unassociated alpha, tiled", .samples = 4, .extra = unassoc, .tile = 16,
       .sample_format = SAMPLEFORMAT_INT},
      {.name = "cmyk, signed 16-bit", .photometric = PHOTOMETRIC_SEPARATED, .bits = 16, .samples = 4,
       .sample_format = SAMPLEFORMAT_INT},
      {.name = "rgb, untyped samples", .sample_format = SAMPLEFORMAT_VOID},
      {.name = "jpeg, YCbCr subsampled", .photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG,
       .rows_per_strip = 16},
      {.name = "jpeg, YCbCr subsampled, tiled, bottom right", .photometric = PHOTOMETRIC_YCBCR,
       .compression = COMPRESSION_JPEG, .tile = 16, .orientation = ORIENTATION_BOTRIGHT},
      // JPEG stores RGB and grey samples as they are, within its losses.
      {.name = "jpeg, grey", .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .compression = COMPRESSION_JPEG,
       .rows_per_strip = 8},
      {.name = "jpeg, rgba, unassociated alpha", .samples = 4, .extra = unassoc, .compression = COMPRESSION_JPEG,
       .rows_per_strip = 8},
  };
  testsupport::TempDir dir;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::string tiff = write_tiff(layout, dir);
    const bool ycbcr = layout.photometric == PHOTOMETRIC_YCBCR;
    const std::vector<uint8_t> expected =
        ycbcr ? libtiff_reading(dir.write_file("image.tif", tiff)) : oriented_picture(layout).bytes;
    ASSERT_EQ(expected.size(), uint64_t{kWidth} * kHeight * 4);
    auto image = clipboard::decode_tiff(tiff);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, kWidth);
    EXPECT_EQ(image->height, kHeight);
    // At the best quality JPEG's losses are rounding only.
    const int tolerance = layout.compression == COMPRESSION_JPEG && !ycbcr ? 4 : 0;
    size_t off = 0;
    for (size_t i = 0; i < expected.size(); ++i) off += std::abs(image->bytes[i] - expected[i]) > tolerance;
    EXPECT_EQ(off, 0u) << "samples off by more than " << tolerance;
  }
}

// Files storing known values, each decoded pixel by pixel: stored pixels
// repeat over 17 × 3 images, so that a tile of 16 × 16 is cut at the right and
// at the bottom.
TEST_F(TiffDecode, GivesKnownStoredValuesExactly) {
  using Pixel = std::array<uint8_t, 4>;
  struct Case {
    Layout layout;
    std::vector<std::vector<uint32_t>> stored;  // the samples of each pixel in turn
    std::vector<Pixel> shown;                   // what each of them shows
  };
  const uint16_t assoc = EXTRASAMPLE_ASSOCALPHA, unassoc = EXTRASAMPLE_UNASSALPHA;
  const Layout grey_alpha = {.name = "grey with alpha", .photometric = PHOTOMETRIC_MINISBLACK, .samples = 2,
                             .extra = unassoc};
  const Layout rgba = {.name = "rgba", .samples = 4, .extra = unassoc};
  const auto with = [](Layout l, const char* name, auto change) { return change(l), l.name = name, l; };
  const std::vector<std::vector<uint32_t>> rgba_stored = {{200, 100, 50, 10}, {9, 8, 7, 0}, {255, 0, 128, 255}};
  const std::vector<Pixel> rgba_shown = {{200, 100, 50, 10}, {9, 8, 7, 0}, {255, 0, 128, 255}};
  const std::vector<Case> cases = {
      {grey_alpha,
       {{100, 128}, {3, 3}, {0, 0}, {255, 255}},
       {{100, 100, 100, 128}, {3, 3, 3, 3}, {0, 0, 0, 0}, {255, 255, 255, 255}}},
      {with(grey_alpha, "grey with associated alpha", [&](Layout& l) { l.extra = assoc; }),
       {{50, 128}, {7, 0}, {3, 3}, {200, 100}},
       {{100, 100, 100, 128}, {0, 0, 0, 0}, {255, 255, 255, 3}, {255, 255, 255, 100}}},
      {with(grey_alpha, "grey with alpha, 16-bit", [](Layout& l) { l.bits = 16; }),
       {{0x6400, 0x9999}, {0x03ff, 0x0300}},
       {{100, 100, 100, 153}, {3, 3, 3, 3}}},
      {rgba, rgba_stored, rgba_shown},
      {with(rgba, "rgba, tiled", [](Layout& l) { l.tile = 16; }), rgba_stored, rgba_shown},
      {with(rgba, "rgba, planes apart", [](Layout& l) { l.planar = PLANARCONFIG_SEPARATE; }), rgba_stored, rgba_shown},
      {with(rgba, "rgba, 16-bit, tiled, planes apart",
            [](Layout& l) { l.bits = 16, l.tile = 16, l.planar = PLANARCONFIG_SEPARATE; }),
       {{0xc8ff, 0x6400, 0x3280, 0x0aff}, {0x0900, 0x0800, 0x0700, 0x00ff}}, {{200, 100, 50, 10}, {9, 8, 7, 0}}},
      {{.name = "rgba, associated alpha", .samples = 4, .extra = assoc},
       {{100, 50, 25, 128}, {9, 8, 7, 0}, {255, 255, 255, 255}},
       {{199, 100, 50, 128}, {0, 0, 0, 0}, {255, 255, 255, 255}}},
      // The last column of every row lies in a tile of its own.
      {{.name = "grey, 16-bit, tiled", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 1, .tile = 16},
       {{0x40ff}, {0x8201}, {0xc5aa}},
       {{64, 64, 64, 255}, {130, 130, 130, 255}, {197, 197, 197, 255}}},
      // Alpha is the first extra sample named so, wherever it lies.
      {{.name = "rgb, alpha the second extra sample", .samples = 5, .extra = unassoc, .extra_index = 1},
       {{10, 20, 30, 99, 40}, {1, 2, 3, 4, 0}},
       {{10, 20, 30, 40}, {1, 2, 3, 0}}},
      {{.name = "rgb, 16-bit, planes apart, alpha the second extra sample", .bits = 16, .samples = 5,
        .extra = assoc, .extra_index = 1, .planar = PLANARCONFIG_SEPARATE},
       {{0x3200, 0x1900, 0x0a00, 0xff00, 0x80ff}},
       {{99, 49, 19, 128}}},
      {{.name = "cmyk with alpha", .photometric = PHOTOMETRIC_SEPARATED, .samples = 5, .extra = unassoc},
       {{0, 255, 100, 50, 60}, {255, 0, 0, 255, 0}},
       {{205, 0, 124, 60}, {0, 0, 0, 0}}},
      {{.name = "cmyk, 16-bit", .photometric = PHOTOMETRIC_SEPARATED, .bits = 16, .samples = 4},
       {{0x1000, 0x80ff, 0xff00, 0x0000}, {0, 0, 0, 0x3300}},
       {{239, 127, 0, 255}, {204, 204, 204, 255}}},
      // Signed samples: the lowest value black, the highest white.
      {{.name = "grey, signed 8-bit", .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1,
        .sample_format = SAMPLEFORMAT_INT},
       {{82}, {0xe6}, {101}, {0x93}, {0}, {127}, {0x80}, {0xff}},  // 82, -26, 101, -109, 0, 127, -128, -1
       {{210, 210, 210, 255}, {102, 102, 102, 255}, {229, 229, 229, 255}, {19, 19, 19, 255},
        {128, 128, 128, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}, {127, 127, 127, 255}}},
      {{.name = "grey, signed 16-bit", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 1,
        .sample_format = SAMPLEFORMAT_INT},
       {{0xfaa1}, {0x7fff}, {0x8000}, {0}},  // -1375, 32767, -32768, 0
       {{122, 122, 122, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}, {128, 128, 128, 255}}},
      {{.name = "rgba, signed 8-bit, planes apart", .samples = 4, .extra = unassoc, .planar = PLANARCONFIG_SEPARATE,
        .sample_format = SAMPLEFORMAT_INT},
       {{0x80, 0x7f, 0, 0x7f}, {0xff, 1, 0xfe, 0x80}},  // (-128, 127, 0, 127), (-1, 1, -2, -128)
       {{0, 255, 128, 255}, {127, 129, 126, 0}}},
      {{.name = "rgba, signed 8-bit", .samples = 4, .extra = unassoc, .sample_format = SAMPLEFORMAT_INT},
       {{0x80, 0, 0x7f, 0x80}, {100, 0x9c, 5, 0x7f}},  // (-128, 0, 127, -128), (100, -100, 5, 127)
       {{0, 128, 255, 0}, {228, 28, 133, 255}}},
      // 16-bit premultiplied colour divided by 16-bit alpha, at alphas of a
      // few percent and below 256.
      {{.name = "rgba, associated alpha, 16-bit", .bits = 16, .samples = 4, .extra = assoc},
       {{2500, 1250, 0, 4096}, {1221, 2000, 100, 2000}, {50, 100, 200, 100}, {5, 5, 5, 0}},
       {{156, 78, 0, 16}, {156, 255, 12, 7}, {128, 255, 255, 0}, {0, 0, 0, 0}}},
      {{.name = "grey with associated alpha, 16-bit", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 2,
        .extra = assoc},
       {{700, 1000}, {0x2000, 0x4000}},
       {{179, 179, 179, 3}, {128, 128, 128, 64}}},
      {{.name = "cmyk with associated alpha, 16-bit", .photometric = PHOTOMETRIC_SEPARATED, .bits = 16, .samples = 5,
        .extra = assoc},
       {{0x00c0, 0x0060, 0, 0, 0x0180}},
       {{127, 191, 255, 1}}},
  };
  constexpr uint32_t kW = 17, kH = 3;
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout.name);
    const auto at = [&c](uint32_t x, uint32_t y) { return (y * kW + x) % c.stored.size(); };
    const std::string tiff = cliptest::write_tiff(
        c.layout, kW, kH, [&](uint32_t x, uint32_t y, uint32_t s) { return c.stored[at(x, y)][s]; }, dir);
    auto image = clipboard::decode_tiff(tiff);
    ASSERT_TRUE(image.ok()) << image.error();
    ASSERT_EQ(image->width, kW);
    ASSERT_EQ(image->height, kH);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        Pixel got;
        std::copy_n(image->bytes.data() + (uint64_t{y} * kW + x) * 4, 4, got.begin());
        EXPECT_EQ(got, c.shown[at(x, y)]) << "at " << x << ", " << y;
      }
    }
  }
}

// Every orientation turns the picture the same way whatever the layout: the
// clipboard's own RGBA read into place, converted rows, tiles and planes
// apart, each turned as read, and libtiff's conversion, turned afterwards.
TEST_F(TiffDecode, TurnsThePictureAsItsOrientationSaysForEveryLayout) {
  const std::vector<Layout> layouts = {
      {.name = "rgb"},
      {.name = "rgba, unassociated alpha", .samples = 4, .extra = EXTRASAMPLE_UNASSALPHA},
      {.name = "rgb, tiled, planes apart", .planar = PLANARCONFIG_SEPARATE, .tile = 16},
      {.name = "cmyk with alpha, 16-bit, planes apart", .photometric = PHOTOMETRIC_SEPARATED, .bits = 16,
       .samples = 5, .extra = EXTRASAMPLE_UNASSALPHA, .planar = PLANARCONFIG_SEPARATE},
      // Through libtiff's conversion, then turned.
      {.name = "bilevel, Group 4 fax", .photometric = PHOTOMETRIC_MINISWHITE, .bits = 1, .samples = 1,
       .compression = COMPRESSION_CCITTFAX4, .rows_per_strip = kHeight},
  };
  testsupport::TempDir dir;
  for (Layout layout : layouts) {
    for (uint16_t orientation = ORIENTATION_TOPLEFT; orientation <= ORIENTATION_LEFTBOT; ++orientation) {
      layout.orientation = orientation;
      SCOPED_TRACE(std::string(layout.name) + ", orientation " + std::to_string(orientation));
      const clipboard::ImageData expected = oriented_picture(layout);
      auto image = clipboard::decode_tiff(write_tiff(layout, dir));
      ASSERT_TRUE(image.ok()) << image.error();
      EXPECT_EQ(image->width, expected.width);
      EXPECT_EQ(image->height, expected.height);
      EXPECT_TRUE(image->bytes == expected.bytes);
    }
  }
}

// What a decode in a child process gave: "ok", "wrong pixels", "no memory"
// or the error text.
using PixelCheck = std::function<bool(const clipboard::ImageData&)>;

// Decodes `tiff` in a child process that may map no more than `room` bytes
// beyond what it has at the start. Every allocation of 64 KiB or more gets a
// mapping of its own there, so that memory the parent freed cannot hide it.
[[maybe_unused]] std::string decode_with_room(const std::string& tiff, uint64_t room, const PixelCheck& check = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string outcome;
    outcome.reserve(1024);
    ::mallopt(M_MMAP_THRESHOLD, 64 << 10);
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + room;
    ::setrlimit(RLIMIT_AS, &limit);
    try {
      auto image = clipboard::decode_tiff(tiff);
      outcome = !image.ok() ? image.error() : (!check || check(*image)) ? "ok" : "wrong pixels";
    } catch (const std::bad_alloc&) {
      outcome = "no memory";
    }
    ssize_t written = ::write(fds[1], outcome.data(), outcome.size());
    ::_exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string outcome;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) outcome.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "child ended by signal " + std::to_string(WTERMSIG(status));
  return outcome;
}

// What decoding `tiff` gives, "ok" or the error text: in a child that may map
// only `room` bytes more than it has, so that a decode which goes on to allocate
// far more fails there instead of passing; under a sanitizer, which needs the
// address space, in the test itself.
std::string bounded_outcome(const std::string& tiff, uint64_t room = 64 << 20) {
#ifdef QDB_SANITIZED
  auto image = clipboard::decode_tiff(tiff);
  return image.ok() ? "ok" : image.error();
#else
  return decode_with_room(tiff, room);
#endif
}

// A few bytes that no codec reads as a whole strip or tile.
const std::string kStrayBytes = std::string("\1\2\3") + std::string(13, '\0');

// A TIFF with the tags of `l` at `width` × `height` whose strips or tiles
// each hold `data`: a few stray bytes, enough for everything that comes
// before reading them, or a JPEG stream's headers.
std::string header_only_tiff(const Layout& l, uint32_t width, uint32_t height, const testsupport::TempDir& dir,
                             std::string data = kStrayBytes) {
  const std::string path = dir / "written.tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  set_layout_tags(t, l, width, height);
  const auto size = static_cast<tmsize_t>(data.size());
  for (uint32_t strip = 0; l.tile == 0 && strip < TIFFNumberOfStrips(t); ++strip) {
    TIFFWriteRawStrip(t, strip, data.data(), size);
  }
  for (uint32_t tile = 0; l.tile != 0 && tile < TIFFNumberOfTiles(t); ++tile) TIFFWriteRawTile(t, tile, data.data(), size);
  TIFFClose(t);
  return testsupport::read_file(path);
}

// The headers of a JPEG stream of `width` × `rows` pixels of three
// components, the first sampled at `subsampling` times the others in each
// direction, whose frame is of the kind `frame_marker` (0xC0 baseline, 0xC2
// progressive) and whose first scan holds the first `scan_components` of
// them: what libjpeg sizes its buffers by, with no tables for or data of the
// scan after them.
std::string jpeg_headers(uint8_t frame_marker, uint16_t width, uint16_t rows, uint8_t scan_components = 3,
                         uint8_t subsampling = 1) {
  std::string s("\xFF\xD8", 2);
  s += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');  // quantisation table 0
  s += {'\xFF', static_cast<char>(frame_marker), '\x00', '\x11', '\x08'};   // frame, 8 bits
  for (uint16_t v : {rows, width}) s += {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
  s += '\x03';
  for (char id : {'\x01', '\x02', '\x03'}) {
    s += {id, static_cast<char>(id == 1 ? subsampling * 0x11 : 0x11), '\x00'};
  }
  s += {'\xFF', '\xDA', '\x00', static_cast<char>(6 + 2 * scan_components), static_cast<char>(scan_components)};
  for (uint8_t c = 1; c <= scan_components; ++c) s += {static_cast<char>(c), '\x00'};
  // The spectral range: the DC coefficient alone for a progressive frame.
  s += frame_marker == 0xC2 ? std::string("\x00\x00\x00", 3) : std::string("\x00\x3F\x00", 3);
  return s + std::string("\xFF\xD9", 2);
}

// Each of these needs well under 512 MiB for its RGBA pixels, but its decode
// would hold more than that at once; the refusal comes before anything large
// is allocated.
TEST_F(TiffDecode, RefusesBeforeAllocatingWhatTheWholeDecodeWouldHoldOverTheBound) {
  const std::string too_much = "more than the 536870912 allowed";
  struct Case {
    Layout layout;
    uint32_t width, height;
    std::string error;
    std::string data = kStrayBytes;
    uint64_t room = 64 << 20;
  };
  const Layout jpeg = {.name = "", .photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG,
                       .rows_per_strip = 5600, .subsampling = 1};
  const Layout jpeg420 = {.name = "", .photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG,
                          .rows_per_strip = 5600, .subsampling = 2};
  const auto named = [](Layout l, const char* name) { return l.name = name, l; };
  const std::vector<Case> cases = {
      // 324,000,000 bytes of pixels beside a 243,000,000-byte strip that
      // libtiff's RGBA conversion decodes at once.
      {{.name = "one strip, CIELab", .photometric = PHOTOMETRIC_CIELAB, .compression = COMPRESSION_PACKBITS,
        .rows_per_strip = 9000},
       9000, 9000, too_much},
      // The same beside one tile of 243,504,192 bytes.
      {{.name = "one tile", .compression = COMPRESSION_PACKBITS, .tile = 9008}, 9000, 9000, too_much},
      // 268,960,000 bytes of pixels beside a 67,240,000-byte strip for each
      // of the four planes.
      {{.name = "planes apart", .samples = 4, .extra = EXTRASAMPLE_UNASSALPHA, .planar = PLANARCONFIG_SEPARATE,
        .rows_per_strip = 8200},
       8200, 8200, too_much},
      // 120,000,000 bytes of pixels beside the fax decoder's 480,000,000
      // bytes of runs for one row.
      {{.name = "fax", .photometric = PHOTOMETRIC_MINISWHITE, .bits = 1, .samples = 1,
        .compression = COMPRESSION_CCITTFAX4, .rows_per_strip = 1},
       30'000'000, 1, too_much},
      // LZMA's decoder allocates the dictionary its stream asks for.
      {{.name = "lzma", .compression = COMPRESSION_LZMA}, 16, 16, "LZMA (34925)"},
      // 168,000,000 bytes of pixels beside the 126,000,000-byte RGB strip
      // that libtiff's conversion decodes a YCbCr stream into: a baseline
      // stream is decoded a few rows at a time and fits (its missing tables
      // then fail it). A progressive one, or one whose first scan lacks a
      // component, keeps every coefficient besides: about 254,000,000 bytes
      // at full resolution, too much; 126,000,000 bytes with the colour at
      // half the resolution each way, which fits.
      {named(jpeg420, "baseline JPEG, one strip"), 7500, 5600, "unreadable image data",
       jpeg_headers(0xC0, 7500, 5600, 3, 2), 400 << 20},
      {named(jpeg420, "progressive JPEG, colour at half resolution"), 7500, 5600, "unreadable image data",
       jpeg_headers(0xC2, 7500, 5600, 3, 2), 480 << 20},
      {named(jpeg, "progressive JPEG, colour at full resolution"), 7500, 5600, too_much,
       jpeg_headers(0xC2, 7500, 5600)},
      {named(jpeg, "JPEG whose first scan lacks a component"), 7500, 5600, too_much,
       jpeg_headers(0xC0, 7500, 5600, 1)},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout.name);
    const std::string outcome = bounded_outcome(header_only_tiff(c.layout, c.width, c.height, dir, c.data), c.room);
    EXPECT_NE(outcome.find(c.error), std::string::npos) << outcome;
  }
}

// One entry of a hand-made directory: a value of `count` elements of `type`
// that lies at `offset`, or that is `offset` itself when it fits in the entry.
struct RawEntry {
  uint16_t tag, type;
  uint32_t count, offset;
};

// A classic little-endian TIFF: the header, `payload` at offset 8, then one
// directory with `entries` (sorted by tag).
std::string raw_tiff(std::vector<RawEntry> entries, const std::string& payload) {
  std::sort(entries.begin(), entries.end(), [](const RawEntry& a, const RawEntry& b) { return a.tag < b.tag; });
  std::string out = "II";
  const auto put = [&out](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(42, 2);
  put(8 + payload.size() + payload.size() % 2, 4);
  out += payload;
  if (payload.size() % 2) out += '\0';
  put(entries.size(), 2);
  for (const RawEntry& e : entries) {
    put(e.tag, 2), put(e.type, 2), put(e.count, 4), put(e.offset, 4);
  }
  put(0, 4);
  return out;
}

// One 8-bit grey strip of `width` × `height` pixels at offset 8, one row a
// strip; the file holds only the first strip's position and size, so libtiff
// pads its arrays of positions to one entry per row.
std::vector<RawEntry> grey_rows(uint32_t width, uint32_t height) {
  return {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, width},        {TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, height},
          {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, 8},         {TIFFTAG_COMPRESSION, TIFF_SHORT, 1, COMPRESSION_NONE},
          {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_MINISBLACK},
          {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 1},       {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, 1},
          {TIFFTAG_STRIPOFFSETS, TIFF_LONG, 1, 8},           {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 1, width}};
}

// libtiff reads the whole first directory when it opens the file, copying
// each tag's value: a small file whose many tags all name the same stretch of
// it would have it hold far more than the bound before any other check runs.
// It is refused before libtiff reads it; a directory that holds a little
// metadata beside the image still decodes. libtiff's arrays of strip
// positions count too: padded to a row each, they take 14,600,000 bytes
// beside 525,600,000 bytes of pixels.
TEST_F(TiffDecode, CountsWhatTheDirectoryHoldsBeforeLibtiffReadsIt) {
  const std::string too_much = "more than the 536870912 allowed";
  const std::string blob(1 << 20, 'x');
  std::vector<RawEntry> many_copies = grey_rows(1, 1), some_metadata = grey_rows(1, 1);
  // 1,000 private tags, each naming the same 1 MiB: about 1 GB of copies.
  for (uint16_t i = 0; i < 1000; ++i) many_copies.push_back({static_cast<uint16_t>(50000 + i), TIFF_UNDEFINED, 1 << 20, 8});
  for (uint16_t i = 0; i < 4; ++i) some_metadata.push_back({static_cast<uint16_t>(50000 + i), TIFF_UNDEFINED, 1 << 20, 8});
  struct Case {
    const char* name;
    std::string tiff;
    std::string outcome;
  };
  // libtiff also reads a file that starts as a Microsoft Document Imaging one
  // does, as a TIFF in the machine's byte order.
  std::string other_header = raw_tiff(many_copies, blob);
  other_header.replace(0, 2, "EP");
  const std::vector<Case> cases = {
      {"many copies of one value", raw_tiff(many_copies, blob), too_much},
      {"many copies behind another kind of header", other_header,
       "The clipboard image could not be converted: not a TIFF image"},
      {"a little metadata", raw_tiff(some_metadata, blob), "ok"},
      {"positions padded to every row", raw_tiff(grey_rows(146, 900'000), std::string(146, 'x')), too_much},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outcome = bounded_outcome(c.tiff);
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
  }
}

// Where the directory entry of `tag` lies in `tiff`, a classic little-endian
// file as libtiff writes it on this machine.
size_t entry_of(const std::string& tiff, uint16_t tag) {
  EXPECT_EQ(tiff.substr(0, 4), std::string("II*\0", 4));
  uint32_t directory = 0;
  uint16_t entries = 0;
  std::memcpy(&directory, tiff.data() + 4, 4);
  std::memcpy(&entries, tiff.data() + directory, 2);
  for (size_t entry = directory + 2; entry < directory + 2 + 12 * size_t{entries}; entry += 12) {
    uint16_t t = 0;
    std::memcpy(&t, tiff.data() + entry, 2);
    if (t == tag) return entry;
  }
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

// 8192 × 8192 pixels take 268,435,456 bytes: beside them there is no room
// for a second buffer to turn them into, and they are turned in place, in
// the room that the bound leaves.
TEST_F(TiffDecode, TurnsInPlaceWhereASecondBufferWouldNotFit) {
#ifdef QDB_SANITIZED
  GTEST_SKIP() << "the sanitizers need the address space that this test takes away";
#else
  constexpr uint32_t kSide = 8192;
  const auto ink = [](uint32_t x, uint32_t y) { return static_cast<uint32_t>((x / 3 + y / 5) % 7 == 0); };
  testsupport::TempDir dir;
  const std::string tiff = cliptest::write_tiff(
      {.name = "fax", .photometric = PHOTOMETRIC_MINISWHITE, .bits = 1, .samples = 1,
       .compression = COMPRESSION_CCITTFAX4, .rows_per_strip = 512, .orientation = ORIENTATION_RIGHTTOP},
      kSide, kSide, [&](uint32_t x, uint32_t y, uint32_t) { return ink(x, y); }, dir);
  // Stored row r is the picture's column kSide - 1 - r, stored column c its row c.
  const auto turned = [&](const clipboard::ImageData& image) {
    for (uint64_t y = 0; y < kSide; y += 97) {
      for (uint64_t x = 0; x < kSide; x += 89) {
        const uint8_t want = ink(static_cast<uint32_t>(y), static_cast<uint32_t>(kSide - 1 - x)) ? 0 : 255;
        const uint8_t* px = image.bytes.data() + (y * kSide + x) * 4;
        if (px[0] != want || px[1] != want || px[2] != want || px[3] != 255) return false;
      }
    }
    return true;
  };
  EXPECT_EQ(decode_with_room(tiff, 300 << 20, turned), "ok");
#endif
}

}  // namespace

namespace cliptest {

// Images of each common codec whose second strip (of four) was overwritten,
// cut short or moved past the end of the file, and one whose file holds too
// little data for any strip. The strips before the damage decode well.
std::vector<DamagedTiff> damaged_tiffs() {
  struct Codec {
    const char* name;
    Layout layout;
    const char* overwritten_says;
  };
  const Codec codecs[] = {
      {"LZW", {.name = "", .rows_per_strip = 8}, "Not enough data at scanline 8"},
      {"Deflate", {.name = "", .compression = COMPRESSION_ADOBE_DEFLATE, .rows_per_strip = 8},
       "Decoding error at scanline 8"},
      {"PackBits", {.name = "", .compression = COMPRESSION_PACKBITS, .rows_per_strip = 8},
       "Not enough data for scanline 8"},
      {"JPEG", {.name = "", .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .compression = COMPRESSION_JPEG,
                .rows_per_strip = 8},
       "Not a JPEG file"},
      {"straight RGBA, LZW", {.name = "", .samples = 4, .extra = EXTRASAMPLE_UNASSALPHA, .rows_per_strip = 8},
       "Not enough data at scanline 8"},
      {"Group 3 fax", {.name = "", .photometric = PHOTOMETRIC_MINISWHITE, .bits = 1, .samples = 1,
                       .compression = COMPRESSION_CCITTFAX3, .rows_per_strip = 8},
       "Premature EOL at line 0 of strip 1"},
      {"Group 4 fax", {.name = "", .photometric = PHOTOMETRIC_MINISWHITE, .bits = 1, .samples = 1,
                       .compression = COMPRESSION_CCITTFAX4, .rows_per_strip = 8},
       "Bad code word at line 1 of strip 1"},
  };
  testsupport::TempDir dir;
  std::vector<DamagedTiff> out;
  for (const Codec& codec : codecs) {
    const std::string tiff = ::write_tiff(codec.layout, dir);
    TIFF* t = TIFFOpen(dir.write_file("image.tif", tiff).c_str(), "r");
    const uint64_t offset = TIFFGetStrileOffset(t, 1), count = TIFFGetStrileByteCount(t, 1);
    TIFFClose(t);
    std::string overwritten = tiff;
    std::fill_n(overwritten.begin() + static_cast<ptrdiff_t>(offset), count, '\x80');
    out.push_back({std::string(codec.name) + ", strip overwritten", overwritten, codec.overwritten_says});
    // The offsets are an array of 32-bit numbers, one per strip.
    std::string moved = tiff;
    uint32_t offsets = 0;
    std::memcpy(&offsets, tiff.data() + entry_of(tiff, TIFFTAG_STRIPOFFSETS) + 8, 4);
    const uint32_t past_the_end = static_cast<uint32_t>(tiff.size()) + 100;
    std::memcpy(moved.data() + offsets + 4, &past_the_end, 4);
    out.push_back({std::string(codec.name) + ", strip past the end", moved, "Read error on strip 1"});
    if (codec.layout.compression == COMPRESSION_JPEG) {
      // libjpeg makes up the pixels that a stream lacks, and libtiff those of
      // a strip taller than its stream, and each only warns.
      std::string cut = tiff;
      std::fill_n(cut.begin() + static_cast<ptrdiff_t>(offset + count / 2), count - count / 2, '\x80');
      out.push_back({"JPEG, end of strip overwritten", cut, "Premature end of JPEG file"});
      std::string taller = tiff;
      taller[entry_of(tiff, TIFFTAG_ROWSPERSTRIP) + 8] = 16;
      out.push_back({"JPEG, strips taller than their streams", taller, "Improper JPEG strip/tile size"});
    }
    if (codec.layout.compression == COMPRESSION_CCITTFAX4) {
      // The fax decoders make up the rows that their data lacks, and only
      // report it.
      std::string cut = tiff;
      std::fill_n(cut.begin() + static_cast<ptrdiff_t>(offset + count / 2), count - count / 2, '\0');
      out.push_back({"Group 4 fax, end of strip zeroed", cut, "Premature EOL at line 4 of strip 1"});
    }
  }
  // 64 × 64 pixels in four uncompressed strips, of which the file gives the
  // first with 64 bytes of data: nothing can be read.
  std::vector<RawEntry> no_data = grey_rows(64, 64);
  for (RawEntry& e : no_data) {
    if (e.tag == TIFFTAG_ROWSPERSTRIP) e.offset = 16;
    if (e.tag == TIFFTAG_STRIPBYTECOUNTS) e.offset = 64;
  }
  out.push_back({"no strip data", raw_tiff(no_data, std::string(64, 'x')), "Not enough data"});
  return out;
}

}  // namespace cliptest

namespace {

// A strip that cannot be read or decoded fails the whole image, with
// libtiff's message about it in the error, wherever the damaged strip lies.
TEST_F(TiffDecode, ADamagedStripFailsTheWholeImage) {
  for (const cliptest::DamagedTiff& c : cliptest::damaged_tiffs()) {
    SCOPED_TRACE(c.name);
    auto image = clipboard::decode_tiff(c.tiff);
    if (image.ok()) {
      ADD_FAILURE() << "decoded";
      continue;
    }
    EXPECT_EQ(image.error().rfind("The clipboard image could not be converted: unreadable image data (", 0), 0u)
        << image.error();
    EXPECT_NE(image.error().find(c.libtiff_says), std::string::npos) << image.error();
  }
}

// What is not read says why, naming the compression or the samples: a
// compression with no decoder here is not supported; one whose decoder
// allocates what the data asks is refused for that; samples that libtiff's
// conversion would take for unsigned are refused, never shown wrong.
TEST_F(TiffDecode, NamesWhatItDoesNotRead) {
  const auto compressed = [](uint16_t scheme) {
    std::vector<RawEntry> entries = grey_rows(1, 1);
    for (RawEntry& e : entries) {
      if (e.tag == TIFFTAG_COMPRESSION) e.offset = scheme;
    }
    return raw_tiff(entries, "x");
  };
  const std::string not_supported = " are not supported";
  const std::string by_memory = " are not read: what its decoder allocates depends on the data";
  const std::string signed_samples =
      "images of signed samples are read only as grey, RGB or CMYK of 8 or 16 bits without premultiplied alpha";
  testsupport::TempDir dir;
  const auto written = [&](const Layout& l) { return write_tiff(l, dir); };
  const uint16_t int_format = SAMPLEFORMAT_INT;
  struct Case {
    const char* name;
    std::string tiff;
    std::string error;  // the whole text after the common prefix
  };
  const std::vector<Case> cases = {
      {"JPEG 2000", compressed(34712), "images compressed with JPEG 2000 (34712)" + not_supported},
      {"JPEG 2000, Aperio YCbCr", compressed(33003), "images compressed with JPEG 2000 (33003)" + not_supported},
      {"JPEG 2000, Aperio", compressed(33004), "images compressed with JPEG 2000 (33004)" + not_supported},
      {"JPEG 2000, Aperio RGB", compressed(33005), "images compressed with JPEG 2000 (33005)" + not_supported},
      {"JPEG XL", compressed(50002), "images compressed with JPEG XL (50002)" + not_supported},
      {"JBIG T.85", compressed(COMPRESSION_T85), "images compressed with JBIG T.85 (9)" + not_supported},
      {"unknown", compressed(12345), "images compressed with an unknown scheme (12345)" + not_supported},
      {"LZMA", compressed(COMPRESSION_LZMA), "images compressed with LZMA (34925)" + by_memory},
      {"LERC", compressed(COMPRESSION_LERC), "images compressed with LERC (34887)" + by_memory},
      {"WebP", compressed(COMPRESSION_WEBP), "images compressed with WebP (50001)" + by_memory},
      {"JBIG", compressed(COMPRESSION_JBIG), "images compressed with JBIG (34661)" + by_memory},
      {"old-style JPEG", compressed(COMPRESSION_OJPEG), "images compressed with old-style JPEG (6)" + by_memory},
      {"signed 4-bit grey",
       written({.name = "", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 4, .samples = 1,
                .sample_format = int_format}),
       signed_samples},
      {"signed palette",
       written({.name = "", .photometric = PHOTOMETRIC_PALETTE, .samples = 1, .sample_format = int_format}),
       signed_samples},
      {"signed RGBA, associated alpha",
       written({.name = "", .samples = 4, .extra = EXTRASAMPLE_ASSOCALPHA, .sample_format = int_format}),
       signed_samples},
      {"signed 16-bit grey, associated alpha",
       written({.name = "", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 2,
                .extra = EXTRASAMPLE_ASSOCALPHA, .sample_format = int_format}),
       signed_samples},
      {"signed CIELab",
       written({.name = "", .photometric = PHOTOMETRIC_CIELAB, .sample_format = int_format}), signed_samples},
      {"signed YCbCr JPEG",
       written({.name = "", .photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG, .rows_per_strip = 16,
                .sample_format = int_format}),
       signed_samples},
      {"signed bilevel fax",
       written({.name = "", .photometric = PHOTOMETRIC_MINISWHITE, .bits = 1, .samples = 1,
                .compression = COMPRESSION_CCITTFAX4, .rows_per_strip = kHeight, .sample_format = int_format}),
       signed_samples},
      {"complex integers",
       written({.name = "", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 1,
                .sample_format = SAMPLEFORMAT_COMPLEXINT}),
       "images of complex-number samples are not read"},
      {"16-bit floating point",
       written({.name = "", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 1,
                .sample_format = SAMPLEFORMAT_IEEEFP}),
       "Sorry, can not handle images with IEEE floating-point samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = clipboard::decode_tiff(c.tiff);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error(), "The clipboard image could not be converted: " + c.error);
  }
}

// A file without its colour model is read as libtiff's conversion guesses
// it: a single colour sample is grey, signed or not.
TEST_F(TiffDecode, ReadsAFileWithoutItsColourModelByItsSamples) {
  std::vector<RawEntry> grey = grey_rows(2, 1);
  std::erase_if(grey, [](const RawEntry& e) { return e.tag == TIFFTAG_PHOTOMETRIC; });
  grey.push_back({TIFFTAG_SAMPLEFORMAT, TIFF_SHORT, 1, SAMPLEFORMAT_INT});
  auto image = clipboard::decode_tiff(raw_tiff(grey, std::string("\x80\x7f", 2)));
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->bytes, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
}

// An 8-bit grey image of `width` × `height` in PackBits tiles of 16 × 16 whose
// file gives the position of the first tile only, at offset 8: libtiff pads
// its two arrays of positions to one 64-bit entry per tile.
std::vector<RawEntry> grey_tiles(uint32_t width, uint32_t height, uint32_t first_tile_bytes) {
  return {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, width},        {TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, height},
          {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, 8},         {TIFFTAG_COMPRESSION, TIFF_SHORT, 1, COMPRESSION_PACKBITS},
          {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_MINISBLACK},
          {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 1},       {TIFFTAG_TILEWIDTH, TIFF_LONG, 1, 16},
          {TIFFTAG_TILELENGTH, TIFF_LONG, 1, 16},            {TIFFTAG_TILEOFFSETS, TIFF_LONG, 1, 8},
          {TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, 1, first_tile_bytes}};
}

// Each of these has pixels that fit in the bound, while libtiff or its codec
// would hold more than the bound beside them; each is refused before it is
// read, and the smaller images beside them still decode.
// - WebP: libwebp reserves some 20 KB for each Huffman group that a lossless
//   stream asks for, up to one for every 16 pixels, before reading any.
// - Tiles: 9 × 14,880,000 pixels take 535,680,000 bytes, and their 930,000
//   tiles 14,880,000 bytes of positions, though the file gives one.
// - Tag values: libtiff stores the values of these tags as 32-bit numbers
//   whatever the file gives; as bytes in the file, 12 tags of 60,000 values
//   take 2,880,000 bytes beside 534,331,392 bytes of pixels.
TEST_F(TiffDecode, RefusesWhatLibtiffOrItsCodecWouldHoldBesidePixelsThatFit) {
  const std::string too_much = "more than the 536870912 allowed";
  const std::string packbits_tile("\x81x\x81x", 4);  // 256 bytes
  const std::string values(60'000, '\x01');
  std::vector<RawEntry> widened = grey_rows(4096, 32'613), small_widened = grey_rows(1, 1);
  for (uint16_t tag : {TIFFTAG_STRIPROWCOUNTS, TIFFTAG_BLACKLEVEL, TIFFTAG_BLACKLEVELDELTAH, TIFFTAG_BLACKLEVELDELTAV,
                       TIFFTAG_WHITELEVEL, TIFFTAG_COLORMATRIX1, TIFFTAG_COLORMATRIX2, TIFFTAG_CAMERACALIBRATION1,
                       TIFFTAG_CAMERACALIBRATION2, TIFFTAG_REDUCTIONMATRIX1, TIFFTAG_ANALOGBALANCE,
                       TIFFTAG_ASSHOTNEUTRAL}) {
    for (auto* entries : {&widened, &small_widened}) entries->push_back({tag, TIFF_BYTE, 60'000, 8});
  }
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    std::string tiff;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"WebP", write_tiff({.name = "rgb, WebP", .compression = COMPRESSION_WEBP, .rows_per_strip = 16}, dir),
       "images compressed with WebP (50001) are not read"},
      {"tile positions", raw_tiff(grey_tiles(9, 14'880'000, 4), packbits_tile), too_much},
      {"a few tiles", raw_tiff(grey_tiles(9, 16, 4), packbits_tile), "ok"},
      {"tag values stored wider", raw_tiff(widened, values), too_much},
      {"the same tags beside a small image", raw_tiff(small_widened, values), "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outcome = bounded_outcome(c.tiff);
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
  }
}

// libtiff lets the JPEG stream of an image's last strip declare more rows than
// the strip has, and libjpeg then keeps every coefficient of all those rows
// for a progressive stream: 2,000 × 65,500 pixels of three components need
// about 786 MB, for an image of 2,000 × 1. The stream's own height counts.
TEST_F(TiffDecode, ALastJpegStripCountsAtTheHeightItsStreamDeclares) {
  testsupport::TempDir dir;
  const std::string path = dir / "tall.tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  set_layout_tags(t, {.name = "tall JPEG", .compression = COMPRESSION_JPEG, .rows_per_strip = 1}, 2000, 1);
  std::string stream = jpeg_headers(0xC2, 2000, 65500);
  ASSERT_GE(TIFFWriteRawStrip(t, 0, stream.data(), static_cast<tmsize_t>(stream.size())), 0);
  TIFFClose(t);
  const std::string outcome = bounded_outcome(testsupport::read_file(path));
  EXPECT_NE(outcome.find("more than the 536870912 allowed"), std::string::npos) << outcome;
}

// PackBits strips of `side` × `side` RGB pixels whose rows are runs of 128
// equal bytes, written as repeats or (as large as the pixels) as literals.
[[maybe_unused]] std::string rgb_runs(uint32_t side, uint32_t rows_per_strip, bool literal) {
  const uint32_t row_bytes = side * 3;
  testsupport::TempDir dir;
  const std::string path = dir / "image.tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  set_layout_tags(t, {.name = "runs", .compression = COMPRESSION_PACKBITS, .rows_per_strip = rows_per_strip}, side,
                  side);
  std::string strip;
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t k = 0; k * 128 < row_bytes; ++k) {
      uint32_t run = std::min(128u, row_bytes - k * 128);
      char value = static_cast<char>((y * 7 + k) & 0xff);
      if (literal) {
        strip += static_cast<char>(run - 1);
        strip.append(run, value);
      } else {
        strip += static_cast<char>(1 - static_cast<int>(run));
        strip += value;
      }
    }
    if ((y + 1) % rows_per_strip == 0 || y + 1 == side) {
      TIFFWriteRawStrip(t, y / rows_per_strip, strip.data(), static_cast<tmsize_t>(strip.size()));
      strip.clear();
    }
  }
  TIFFClose(t);
  return testsupport::read_file(path);
}

// Beside the pixels, decoding holds one decoded strip and a little state:
// never a second image of the pixels' size, nor a copy of the file's strip.
TEST_F(TiffDecode, DecodingHoldsThePixelsAndLittleElse) {
#ifdef QDB_SANITIZED
  GTEST_SKIP() << "the sanitizers need the address space that this test takes away";
#else
  constexpr uint32_t kSide = 2000;
  constexpr uint64_t kPixelBytes = uint64_t{kSide} * kSide * 4;  // 16,000,000
  const auto rows_of_runs = [](const clipboard::ImageData& image) {
    if (image.width != kSide || image.height != kSide) return false;
    for (uint64_t y = 0; y < kSide; ++y) {
      const uint8_t* row = image.bytes.data() + y * kSide * 4;
      for (uint64_t x = 0; x < kSide; ++x) {
        for (uint64_t c = 0; c < 3; ++c) {
          if (row[x * 4 + c] != static_cast<uint8_t>(y * 7 + (x * 3 + c) / 128)) return false;
        }
        if (row[x * 4 + 3] != 255) return false;
      }
    }
    return true;
  };
  struct Case {
    const char* name;
    uint32_t rows_per_strip;
    bool literal;
  };
  for (const Case& c : {Case{"strips of 64 rows", 64, false}, Case{"one strip of literals", kSide, true}}) {
    SCOPED_TRACE(c.name);
    const uint64_t strip_bytes = uint64_t{c.rows_per_strip} * kSide * 3;
    EXPECT_EQ(decode_with_room(rgb_runs(kSide, c.rows_per_strip, c.literal),
                               kPixelBytes + strip_bytes + (4 << 20), rows_of_runs),
              "ok");
  }
#endif
}

}  // namespace
