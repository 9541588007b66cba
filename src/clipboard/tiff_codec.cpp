#include "clipboard/tiff_codec.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/tiff_bound.h"
#include "clipboard/tiff_memory.h"
#include "clipboard/tiff_orient.h"
#include "clipboard/tiff_samples.h"

namespace clipboard {

using tiff::Bytes;
using tiff::failure;
using tiff::MemoryFile;
using tiff::TiffPtr;

namespace {

// What reading the stored samples of `layout` holds beside the pixels: the
// strips or tiles of every plane read, decoded one at a time; for samples
// that lie together in strips, one row (none when they are the clipboard's
// own pixels, which are read into place).
Bytes stored_read_bytes(TIFF* t, const tiff::SampleLayout& layout) {
  if (TIFFIsTiled(t)) return Bytes{layout.planes_read()} * TIFFTileSize64(t);
  if (layout.separate_planes) return Bytes{layout.planes_read()} * TIFFStripSize64(t);
  return layout.is_clipboard_rgba() ? 0 : TIFFScanlineSize64(t);
}

// Where read_stored puts the stored pixels, a rectangle at a time: straight
// into the image's pixels, or, when rows become columns as they are read,
// into a buffer that is turned into place once the rectangle is complete.
class Placement {
 public:
  // For `image` of its stored size; `turn_room` is the largest rectangle
  // that will be turned, in pixels, or 0 to place them as stored.
  Placement(ImageData& image, uint16_t orientation, uint64_t turn_room)
      : image_(image), orientation_(orientation), turned_(turn_room * 4) {}

  // The rectangle of `width` × `height` stored pixels at column x0, row y0;
  // a new one ends the one before.
  void begin(uint64_t x0, uint64_t y0, uint64_t width, uint64_t height) {
    end();
    x0_ = x0, y0_ = y0, width_ = width, height_ = height;
  }
  // Where the pixels of row r of the rectangle go.
  uint8_t* row(uint64_t r) {
    if (turned_.empty()) return image_.bytes.data() + ((y0_ + r) * image_.width + x0_) * 4;
    return turned_.data() + r * width_ * 4;
  }
  void end() {
    if (!turned_.empty() && height_ != 0) {
      tiff::place_turned(turned_.data(), width_ * 4, x0_, y0_, width_, height_, image_.width, image_.height,
                         orientation_, image_.bytes.data());
    }
    height_ = 0;
  }

 private:
  ImageData& image_;
  const uint16_t orientation_;
  std::vector<uint8_t> turned_;
  uint64_t x0_ = 0, y0_ = 0, width_ = 0, height_ = 0;
};

// Stored rows turned as read are gathered this many at a time.
constexpr uint64_t kTurnedRows = 16;

// The largest rectangle, in pixels, in which read_stored places the image
// `t` of `width` × `height`: one tile, clipped to the image, or kTurnedRows
// rows.
uint64_t placed_pixels(TIFF* t, uint64_t width, uint64_t height) {
  if (!TIFFIsTiled(t)) return std::min(kTurnedRows, height) * width;
  const tiff::Segment tile = tiff::segment_of(t);
  return std::min(tile.width, width) * std::min(tile.height, height);
}

// Reads the stored samples of `layout` strip by strip, tile by tile or row
// by row, converting each row of the image once, and places them. A tile at
// the image's edge is clipped to it. False at the first strip or tile that
// cannot be read or decoded.
bool read_stored(TIFF* t, const tiff::SampleLayout& layout, uint64_t width, uint64_t height, Placement& place,
                 const MemoryFile& file) {
  const uint16_t planes = layout.planes_read();
  // A row of each plane read: the colour samples' in turn, then alpha's.
  std::array<const uint8_t*, 5> rows{};
  if (TIFFIsTiled(t)) {
    const auto [tile_width, tile_height] = tiff::segment_of(t);
    const uint64_t tile_bytes = TIFFTileSize64(t), row_bytes = TIFFTileRowSize64(t);
    if (tile_width == 0 || tile_height == 0 || row_bytes < layout.row_bytes(tile_width) ||
        tile_bytes < row_bytes * tile_height) {
      return false;
    }
    std::vector<uint8_t> tiles(planes * tile_bytes);
    for (uint64_t ty = 0; ty < height; ty += tile_height) {
      for (uint64_t tx = 0; tx < width; tx += tile_width) {
        for (uint16_t p = 0; p < planes; ++p) {
          const uint32_t tile = TIFFComputeTile(t, static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), 0,
                                                layout.sample_of_plane(p));
          if (TIFFReadEncodedTile(t, tile, tiles.data() + p * tile_bytes, static_cast<tmsize_t>(tile_bytes)) < 0 ||
              file.lost_data) {
            return false;
          }
        }
        const uint64_t columns = std::min(tile_width, width - tx);
        const uint64_t tile_rows = std::min(tile_height, height - ty);
        place.begin(tx, ty, columns, tile_rows);
        for (uint64_t r = 0; r < tile_rows; ++r) {
          for (uint16_t p = 0; p < planes; ++p) rows[p] = tiles.data() + p * tile_bytes + r * row_bytes;
          tiff::convert_row(layout, rows.data(), columns, place.row(r));
        }
      }
    }
    place.end();
    return true;
  }
  // The rows of a strip image in order, kTurnedRows to a rectangle.
  const auto row_of = [&](uint64_t y) {
    if (y % kTurnedRows == 0) place.begin(0, y, width, std::min(kTurnedRows, height - y));
    return place.row(y % kTurnedRows);
  };
  if (!layout.separate_planes) {
    // Row by row: the codec decodes straight into the row, from the file's
    // own bytes, and no strip is held.
    const uint64_t row_bytes = TIFFScanlineSize64(t);
    if (row_bytes < layout.row_bytes(width) || (layout.is_clipboard_rgba() && row_bytes != width * 4)) return false;
    std::vector<uint8_t> line(layout.is_clipboard_rgba() ? 0 : row_bytes);
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* dst = row_of(y);
      if (TIFFReadScanline(t, line.empty() ? dst : line.data(), y, 0) < 0 || file.lost_data) return false;
      if (line.empty()) continue;
      rows[0] = line.data();
      tiff::convert_row(layout, rows.data(), width, dst);
    }
    place.end();
    return true;
  }
  // Planes apart are read a strip at a time: rows of different planes lie in
  // different strips, and a codec can only go forward within one.
  uint32_t rows_per_strip = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, static_cast<uint32_t>(height));
  const uint64_t strip_bytes = TIFFStripSize64(t), row_bytes = TIFFScanlineSize64(t);
  if (row_bytes < layout.row_bytes(width) || strip_bytes < row_bytes * rows_per_strip) return false;
  std::vector<uint8_t> strips(planes * strip_bytes);
  for (uint32_t y = 0; y < height; y += rows_per_strip) {
    const uint64_t strip_rows = std::min<uint64_t>(rows_per_strip, height - y);
    for (uint16_t p = 0; p < planes; ++p) {
      const tmsize_t got = TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y, layout.sample_of_plane(p)),
                                                strips.data() + p * strip_bytes,
                                                static_cast<tmsize_t>(strip_bytes));
      if (got < 0 || static_cast<uint64_t>(got) < strip_rows * row_bytes || file.lost_data) return false;
    }
    for (uint64_t r = 0; r < strip_rows; ++r) {
      for (uint16_t p = 0; p < planes; ++p) rows[p] = strips.data() + p * strip_bytes + r * row_bytes;
      tiff::convert_row(layout, rows.data(), width, row_of(y + r));
    }
  }
  place.end();
  return true;
}

// libtiff's RGBA conversion of one image, ended when it goes out of scope.
// It stops at the first strip or tile that cannot be read or decoded, and
// gives the pixels in the order the file stores them: libtiff's own turning
// knows only mirror images, and the orientation is applied afterwards for
// every layout alike.
struct RgbaReader {
  TIFFRGBAImage image{};
  bool begun = false;

  bool begin(TIFF* t, char* message) {
    begun = TIFFRGBAImageBegin(&image, t, /*stop=*/1, message) != 0;
    if (begun) image.orientation = image.req_orientation = ORIENTATION_TOPLEFT;
    return begun;
  }
  ~RgbaReader() {
    if (begun) TIFFRGBAImageEnd(&image);
  }
};

// Reads the image `t` through libtiff's RGBA conversion into the pixel
// buffer itself: its 32-bit pixel word is the size of the clipboard's pixel,
// so each pixel is then rearranged in place. The conversion premultiplies
// colour by alpha, except for grey, whose samples it passes on as stored.
bool read_rgba(TIFF* t, RgbaReader& reader, ImageData& image, const MemoryFile& file) {
  uint16_t photometric = 0, extra_count = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  const uint16_t first_extra = extra_count >= 1 && extra != nullptr ? extra[0] : EXTRASAMPLE_UNSPECIFIED;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const bool premultiplied =
      first_extra == EXTRASAMPLE_ASSOCALPHA || (first_extra == EXTRASAMPLE_UNASSALPHA && !grey);
  uint8_t* out = image.bytes.data();
  const auto width = static_cast<uint32_t>(image.width), height = static_cast<uint32_t>(image.height);
  if (!TIFFRGBAImageGet(&reader.image, reinterpret_cast<uint32_t*>(out), width, height) || file.lost_data) {
    return false;
  }
  // The word holds red in its low byte: in memory on a little-endian
  // machine that is already the clipboard's byte order.
  if (!premultiplied && std::endian::native == std::endian::little) return true;
  for (uint64_t i = 0; i < image.bytes.size(); i += 4) {
    uint32_t px;
    std::memcpy(&px, out + i, 4);
    uint8_t r = TIFFGetR(px), g = TIFFGetG(px), b = TIFFGetB(px), a = TIFFGetA(px);
    if (premultiplied && a != 255) {
      r = tiff::unpremultiply(r, a), g = tiff::unpremultiply(g, a), b = tiff::unpremultiply(b, a);
    }
    out[i] = r, out[i + 1] = g, out[i + 2] = b, out[i + 3] = a;
  }
  return true;
}

// A compression scheme as people know it, its number beside the name: the
// schemes libtiff defines and those other writers use, whether or not this
// libtiff can decode them.
std::string compression_name(uint16_t scheme) {
  struct Named {
    uint16_t scheme;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {COMPRESSION_CCITTRLE, "CCITT RLE"},
      {COMPRESSION_CCITTFAX3, "CCITT Group 3"},
      {COMPRESSION_CCITTFAX4, "CCITT Group 4"},
      {COMPRESSION_LZW, "LZW"},
      {COMPRESSION_OJPEG, "old-style JPEG"},
      {COMPRESSION_JPEG, "JPEG"},
      {COMPRESSION_T85, "JBIG T.85"},
      {COMPRESSION_T43, "JBIG T.43"},
      {COMPRESSION_NEXT, "NeXT"},
      {COMPRESSION_CCITTRLEW, "CCITT RLE/W"},
      {COMPRESSION_PACKBITS, "PackBits"},
      {COMPRESSION_THUNDERSCAN, "ThunderScan"},
      {COMPRESSION_IT8CTPAD, "IT8 CT with padding"},
      {COMPRESSION_IT8LW, "IT8 linework RLE"},
      {COMPRESSION_IT8MP, "IT8 monochrome picture"},
      {COMPRESSION_IT8BL, "IT8 binary line art"},
      {COMPRESSION_PIXARFILM, "Pixar film"},
      {COMPRESSION_PIXARLOG, "PixarLog"},
      {COMPRESSION_DEFLATE, "Deflate"},
      {COMPRESSION_ADOBE_DEFLATE, "Deflate"},
      {COMPRESSION_DCS, "Kodak DCS"},
      {33003, "JPEG 2000"},
      {33004, "JPEG 2000"},
      {33005, "JPEG 2000"},
      {COMPRESSION_JP2000, "JPEG 2000"},
      {COMPRESSION_JBIG, "JBIG"},
      {COMPRESSION_SGILOG, "SGILog"},
      {COMPRESSION_SGILOG24, "SGILog24"},
      {34713, "Nikon NEF"},
      {COMPRESSION_LERC, "LERC"},
      {34892, "lossy JPEG"},
      {COMPRESSION_LZMA, "LZMA"},
      {34933, "PNG"},
      {34934, "JPEG XR"},
      {COMPRESSION_ZSTD, "Zstandard"},
      {COMPRESSION_WEBP, "WebP"},
      {COMPRESSION_JXL, "JPEG XL"},
      {52546, "JPEG XL"},
  };
  const std::string number = " (" + std::to_string(scheme) + ")";
  for (const Named& n : kNames) {
    if (n.scheme == scheme) return n.name + number;
  }
  // A scheme registered with libtiff by name only.
  if (const TIFFCodec* codec = TIFFFindCODEC(scheme); codec != nullptr && codec->name != nullptr) {
    return codec->name + number;
  }
  return "an unknown scheme" + number;
}

// How the picture of `pixels` pixels stored with `orientation` is turned,
// and what that holds beside the `need` bytes of the rest of the decode: as
// read where the reader can place `as_read_pixels` pixels at a time (0 when
// it cannot), else through a second buffer, and in place only where the
// bound leaves no room for either.
std::pair<tiff::Turning, Bytes> choose_turning(Bytes need, uint64_t pixels, uint16_t orientation,
                                               uint64_t as_read_pixels) {
  using tiff::Turning;
  if (tiff::transposed(orientation)) {
    if (as_read_pixels != 0 && need + Bytes{as_read_pixels} * 4 <= kMaxDecodedImageBytes) {
      return {Turning::kAsRead, Bytes{as_read_pixels} * 4};
    }
    const Bytes by_copy = tiff::turning_bytes(pixels, orientation, Turning::kByCopy);
    if (need + by_copy <= kMaxDecodedImageBytes) return {Turning::kByCopy, by_copy};
  }
  return {Turning::kInPlace, tiff::turning_bytes(pixels, orientation, Turning::kInPlace)};
}

}  // namespace

common::Result<ImageData> decode_tiff(std::string_view tiff) {
  MemoryFile file;
  file.data = tiff.data();
  file.size = tiff.size();
  // Opening the file reads its first directory whole, so that is checked
  // before libtiff gets to it. libtiff gets no file whose directory was not
  // counted: it also reads files with a header other than a TIFF's (a
  // Microsoft Document Imaging file's).
  const std::optional<Bytes> counted = tiff::directory_bytes(tiff);
  if (!counted) return failure("not a TIFF image", file);
  const Bytes directory = *counted;
  if (directory + tiff::kPaddedStrileBytes + tiff::kDecoderStateBytes > kMaxDecodedImageBytes) {
    return tiff::too_large(directory + tiff::kPaddedStrileBytes + tiff::kDecoderStateBytes, file);
  }
  TiffPtr t = tiff::open_memory(file, "r");
  if (!t) return failure("not a TIFF image", file);

  uint32_t width = 0, height = 0;
  if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
    return failure("no image size", file);
  }
  const uint64_t bytes = uint64_t{width} * height * 4;
  if (bytes > kMaxDecodedImageBytes) return tiff::too_large(bytes, file);

  uint16_t compression = 0, fill_order = 0, orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_FILLORDER, &fill_order);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_ORIENTATION, &orientation);

  // The directory as read, and the positions as libtiff holds them, padded or
  // not. (Positions that the file gives are then counted twice, which costs
  // an image little: a strip holds at least a row.) Refused before the
  // codec's count reads the strips or tiles.
  Bytes need = Bytes{bytes} + directory + tiff::positions_bytes(t.get()) + tiff::kDecoderStateBytes;
  if (need > kMaxDecodedImageBytes) return tiff::too_large(need, file);

  if (!TIFFIsCODECConfigured(compression)) {
    return failure("images compressed with " + compression_name(compression) + " are not supported", file);
  }
  const std::optional<Bytes> codec = tiff::codec_bytes(t.get(), tiff);
  if (!codec) {
    return failure("images compressed with " + compression_name(compression) +
                       " are not read: what its decoder allocates depends on the data",
                   file);
  }
  // libtiff decodes straight from the TIFF bytes, except that it copies a
  // strip or tile whose bits are stored in reverse order before reversing them.
  const Bytes raw_copy = fill_order == FILLORDER_LSB2MSB ? Bytes{tiff.size()} + 1024 : 0;

  // Integer samples are read as stored and converted once; anything else goes
  // through libtiff's RGBA conversion, which decodes one strip or tile at a
  // time into a buffer of its own (room for the colour and alpha planes when
  // the planes are stored apart). It is begun before counting: for JPEG it
  // switches the decoded samples to RGB, which sets the strip size.
  const std::optional<tiff::SampleLayout> layout = tiff::sample_layout(t.get());
  RgbaReader reader;
  Bytes read_buffers = 0;
  if (layout) {
    read_buffers = stored_read_bytes(t.get(), *layout);
  } else {
    if (const char* refusal = tiff::conversion_refusal(t.get())) return failure(refusal, file);
    char message[1024] = {0};
    if (!TIFFRGBAImageOK(t.get(), message) || !reader.begin(t.get(), message)) return failure(message, file);
    const Bytes segment = TIFFIsTiled(t.get()) ? TIFFTileSize64(t.get()) : TIFFStripSize64(t.get());
    read_buffers = reader.image.isContig ? segment : (reader.image.alpha ? 4 : 3) * segment;
  }

  need += read_buffers + *codec + raw_copy;
  // The stored reader can turn the pixels as it places them, holding a band
  // of rows or a tile.
  const uint64_t as_read_pixels = layout ? placed_pixels(t.get(), width, height) : 0;
  const auto [turning, turning_need] = choose_turning(need, uint64_t{width} * height, orientation, as_read_pixels);
  need += turning_need;
  if (need > kMaxDecodedImageBytes) return tiff::too_large(need, file);

  ImageData image;
  image.width = width;
  image.height = height;
  image.bytes.resize(bytes);
  // A strip or tile that cannot be read or decoded fails the whole image,
  // with libtiff's own word on it (not one that an earlier tag gave).
  file.error.clear();
  file.reading_pixels = true;
  bool read = false;
  if (layout) {
    Placement place(image, orientation, turning == tiff::Turning::kAsRead ? as_read_pixels : 0);
    read = read_stored(t.get(), *layout, width, height, place, file);
    if (turning == tiff::Turning::kAsRead) std::swap(image.width, image.height);
  } else {
    read = read_rgba(t.get(), reader, image, file);
  }
  if (!read) return failure("unreadable image data", file);
  tiff::orient(image, orientation, turning);
  return image;
}

common::Result<std::string> encode_tiff(const ImageData& image) {
  MemoryFile file;
  if (image.width == 0 || image.height == 0 || image.width > std::numeric_limits<uint32_t>::max() ||
      image.height > std::numeric_limits<uint32_t>::max() ||
      static_cast<unsigned __int128>(image.width) * image.height * 4 != image.bytes.size()) {
    return failure("the pixels do not match the image size", file);
  }
  std::string out;
  file.out = &out;
  TiffPtr t = open_memory(file, "w");
  if (!t) return failure("cannot start a TIFF image", file);
  uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  uint32_t width = static_cast<uint32_t>(image.width);
  uint32_t height = static_cast<uint32_t>(image.height);
  TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(t.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t.get(), 0));
  std::vector<uint8_t> row(uint64_t{width} * 4);
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(row.data(), image.bytes.data() + uint64_t{y} * width * 4, row.size());
    if (TIFFWriteScanline(t.get(), row.data(), y, 0) < 0) return failure("cannot write the image", file);
  }
  if (!TIFFFlush(t.get())) return failure("cannot finish the image", file);
  t.reset();
  return out;
}

}  // namespace clipboard
