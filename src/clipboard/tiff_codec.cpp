#include "clipboard/tiff_codec.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace clipboard {

namespace {

// A memory file for libtiff: reads from `data`, or writes into `out`.
struct MemoryFile {
  const char* data = nullptr;
  std::string* out = nullptr;
  uint64_t size = 0;
  uint64_t offset = 0;
  std::string error;  // libtiff's last error message
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  if (n < 0 || f->offset >= f->size) return 0;
  uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), f->size - f->offset);
  const char* src = f->out ? f->out->data() : f->data;
  std::memcpy(buf, src + f->offset, count);
  f->offset += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  if (f->out == nullptr || n < 0) return -1;
  uint64_t end = f->offset + static_cast<uint64_t>(n);
  if (end > f->out->size()) f->out->resize(end);
  std::memcpy(f->out->data() + f->offset, buf, static_cast<size_t>(n));
  f->offset = end;
  f->size = std::max(f->size, end);
  return n;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(f->offset)
                 : whence == SEEK_END ? static_cast<int64_t>(f->size)
                                      : 0;
  int64_t target = base + static_cast<int64_t>(off);
  if (target < 0) return static_cast<toff_t>(-1);
  f->offset = static_cast<uint64_t>(target);
  return f->offset;
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
// Reading maps the TIFF bytes, so that libtiff decodes strips and tiles from
// them in place instead of copying each one into a buffer first.
int mem_map(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (f->out != nullptr) return 0;
  *base = const_cast<char*>(f->data);  // libtiff never writes to a mapped file
  *size = f->size;
  return 1;
}
void mem_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user_data, const char*, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  static_cast<MemoryFile*>(user_data)->error = buf;
  return 1;  // handled: nothing reaches standard error
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr open_memory(MemoryFile& file, const char* mode) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &file);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kMaxDecodedImageBytes));
  TIFF* t = TIFFClientOpenExt("clipboard image", mode, &file, mem_read, mem_write, mem_seek,
                              mem_close, mem_size, mem_map, mem_unmap, opts);
  TIFFOpenOptionsFree(opts);
  return TiffPtr(t);
}

common::Err<std::string> failure(const std::string& what, const MemoryFile& file) {
  std::string text = "The clipboard image could not be converted: " + what;
  if (!file.error.empty()) text += " (" + file.error + ")";
  return common::err(text);
}

common::Err<std::string> too_large(unsigned __int128 bytes, const MemoryFile& file) {
  auto digits = [](unsigned __int128 v) {
    std::string text;
    do text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(v % 10))); while ((v /= 10) != 0);
    return text;
  };
  return failure("the image needs " + digits(bytes) + " bytes, more than the " +
                     std::to_string(kMaxDecodedImageBytes) + " allowed",
                 file);
}

// Byte counts of the decode: products of 32-bit sizes, summed, never overflow.
using Bytes = unsigned __int128;

// Small state that a decode holds whatever the image: libtiff's colour tables
// (64 KiB each for 16-bit samples, 384 KiB for a 16-bit palette) and the
// codecs' fixed state (tens of KiB).
constexpr Bytes kDecoderStateBytes = 1 << 20;

// The strip or tile that libtiff decodes at a time, in pixels.
struct Segment {
  uint64_t width = 0, height = 0;
  Bytes pixels() const { return Bytes{width} * height; }
};

Segment segment_of(TIFF* t) {
  uint32_t width = 0, height = 0, rows = 0;
  if (TIFFIsTiled(t)) {
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &height);
    return {width, height};
  }
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
  return {width, std::min(rows, height)};
}

// The number of rows that the JPEG stream `stream` declares in its frame
// header, found the way libjpeg reads markers (bytes before a marker are
// skipped, segments are skipped by their length); absent when the stream has
// no frame header before its first scan or its end.
std::optional<uint32_t> jpeg_declared_rows(std::string_view stream) {
  const auto* b = reinterpret_cast<const uint8_t*>(stream.data());
  const size_t n = stream.size();
  if (n < 2 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  for (size_t at = 2;;) {
    while (at < n && b[at] != 0xFF) ++at;
    while (at < n && b[at] == 0xFF) ++at;
    if (at >= n) return std::nullopt;
    const uint8_t marker = b[at++];
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (n - at < 5) return std::nullopt;
      return uint32_t{b[at + 3]} << 8 | b[at + 4];
    }
    if (n - at < 2) return std::nullopt;
    at += uint32_t{b[at]} << 8 | b[at + 1];
  }
}

// The most rows that libjpeg may be asked to decode for one strip of a
// JPEG-compressed image in strips. libtiff holds a strip's stream to the
// strip's rows, except for the last strip (of each plane), whose stream may
// declare more, up to what a JPEG frame can hold: libjpeg then sizes its
// buffers by the stream's own height.
uint64_t jpeg_strip_rows(TIFF* t, std::string_view tiff, uint64_t strip_rows) {
  uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const uint32_t strips = TIFFNumberOfStrips(t);
  const uint32_t planes = planar == PLANARCONFIG_SEPARATE ? std::max<uint32_t>(samples, 1) : 1;
  const uint32_t per_plane = strips / planes;
  uint64_t rows = strip_rows;
  for (uint32_t plane = 0; plane < planes && per_plane > 0; ++plane) {
    const uint32_t last = (plane + 1) * per_plane - 1;
    int err = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(t, last, &err);
    const uint64_t count = TIFFGetStrileByteCountWithErr(t, last, &err);
    if (err != 0 || offset >= tiff.size()) continue;
    const auto declared = jpeg_declared_rows(tiff.substr(offset, count));
    if (declared) rows = std::max<uint64_t>(rows, *declared);
  }
  return rows;
}

// What the codec holds while it decodes, beyond libtiff's own buffers, for
// an image of `samples` samples per pixel whose file has `input_size` bytes.
// Nothing for codecs whose decoders allocate as much as their data asks
// (LZMA's dictionary, the images of JBIG and LERC, old-style JPEG's
// streams): no bound can be checked before they allocate it.
std::optional<Bytes> codec_bytes(TIFF* t, uint16_t compression, uint16_t samples, std::string_view tiff) {
  const uint64_t input_size = tiff.size();
  Segment seg = segment_of(t);
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_NEXT:
    case COMPRESSION_THUNDERSCAN:
      return 0;  // fixed state only
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      // Two arrays of runs, each with room for twice the row's pixels in
      // 32-bit counts, and one packed reference row.
      return Bytes{16} * (seg.width + 32) + seg.width / 8 + 1;
    case COMPRESSION_JPEG:
      // A stream of several scans (progressive) keeps every coefficient of
      // the segment: 128 bytes per 8 × 8 block of each component, padded to
      // whole units of up to 4 × 4 blocks; libjpeg's row buffers take up to
      // 64 rows of each component, and its own state about 1 MiB.
      if (!TIFFIsTiled(t)) seg.height = jpeg_strip_rows(t, tiff, seg.height);
      return Bytes{samples} * (Bytes{128} * ((seg.width + 39) / 8) * ((seg.height + 39) / 8) +
                               Bytes{64} * seg.width) +
             (1 << 20);
    case COMPRESSION_ZSTD:
      // libzstd refuses frames whose window exceeds 128 MiB; it holds that
      // window and two blocks of 128 KiB.
      return Bytes{129} << 20;
    case COMPRESSION_WEBP:
      // An RGB(A) copy of the segment when it is read in parts, the lossless
      // decoder's 32-bit pixels of the segment and its alpha plane, and the
      // decoder's own copy of the compressed bytes.
      return Bytes{9} * seg.pixels() + input_size;
    case COMPRESSION_PIXARLOG: {
      // A 16-bit copy of the samples of one strip of the whole image width,
      // tiled or not.
      uint32_t width = 0, height = 0, rows = 0;
      uint16_t planar = 0;
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
      TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
      TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
      Bytes stride = planar == PLANARCONFIG_CONTIG ? samples : 1;
      return 2 * stride * (Bytes{width} * std::min(rows, height) + 1);
    }
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24:
      return Bytes{4} * seg.pixels();  // a 32-bit value per pixel of the segment
    default:
      return std::nullopt;
  }
}

// Most entries that libtiff pads an array of strip or tile positions to when
// the file gives fewer than the image has strips or tiles, for each of the two
// arrays (offsets and byte counts) of 64-bit values.
constexpr Bytes kPaddedStrileBytes = Bytes{2} * 8 * 1'000'000;

// What libtiff holds of the first directory's tag values, read when the file
// is opened and kept until it is closed. Counted from the file's own
// directory before libtiff reads it: thousands of tags may name the same large
// stretch of the file, and libtiff keeps a copy for each of them. Every value
// counts for as many elements as the file can hold (libtiff reads no value
// that runs past the end), each at its size in the file, except the positions
// of strips, tiles and sub-images, which libtiff widens to 64 bits; a little
// bookkeeping per tag; and two more copies of the largest value, the buffers
// that it passes through on its way in. A file whose directory cannot be found
// counts nothing, as libtiff reads none.
Bytes directory_bytes(std::string_view tiff) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(tiff.data());
  const uint64_t size = tiff.size();
  if (size < 8) return 0;
  const bool little = bytes[0] == 'I' && bytes[1] == 'I';
  if (!little && !(bytes[0] == 'M' && bytes[1] == 'M')) return 0;
  // The unsigned number of `width` bytes at `at`, which lies inside the file.
  const auto number = [&](uint64_t at, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t{bytes[at + (little ? i : width - 1 - i)]} << (8 * i);
    return v;
  };
  const uint64_t version = number(2, 2);
  const bool big = version == 43;
  if (!big && version != 42) return 0;
  if (big && size < 16) return 0;
  const uint64_t directory = big ? number(8, 8) : number(4, 4);
  const unsigned count_width = big ? 8 : 2, entry_width = big ? 20 : 12;
  if (directory > size || size - directory < count_width) return 0;
  const uint64_t entries = number(directory, count_width);
  const uint64_t first = directory + count_width;
  // Only the entries that the file holds can be read.
  const uint64_t present = std::min(entries, (size - first) / entry_width);
  Bytes total = 0, largest = 0;
  for (uint64_t i = 0; i < present; ++i) {
    const uint64_t entry = first + i * entry_width;
    const uint64_t tag = number(entry, 2);
    const uint64_t type = number(entry + 2, 2);
    const uint64_t count = number(entry + 4, big ? 8 : 4);
    uint64_t element = 1;  // also for types that libtiff does not know
    switch (type) {
      case TIFF_SHORT:
      case TIFF_SSHORT:
        element = 2;
        break;
      case TIFF_LONG:
      case TIFF_SLONG:
      case TIFF_FLOAT:
      case TIFF_IFD:
        element = 4;
        break;
      case TIFF_RATIONAL:
      case TIFF_SRATIONAL:
      case TIFF_DOUBLE:
      case TIFF_LONG8:
      case TIFF_SLONG8:
      case TIFF_IFD8:
        element = 8;
        break;
      default:
        break;
    }
    const bool widened = tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_STRIPBYTECOUNTS ||
                         tag == TIFFTAG_TILEOFFSETS || tag == TIFFTAG_TILEBYTECOUNTS || tag == TIFFTAG_SUBIFD;
    const Bytes held = Bytes{std::min(count, size / element)} * (widened ? 8 : element);
    total += held + 64;
    largest = std::max(largest, held);
  }
  return total + 2 * largest;
}

// libtiff's RGBA conversion of one image, ended when it goes out of scope.
struct RgbaReader {
  TIFFRGBAImage image{};
  bool begun = false;

  bool begin(TIFF* t, char* message) {
    begun = TIFFRGBAImageBegin(&image, t, 0, message) != 0;
    if (begun) image.req_orientation = ORIENTATION_TOPLEFT;
    return begun;
  }
  ~RgbaReader() {
    if (begun) TIFFRGBAImageEnd(&image);
  }
};

uint8_t unpremultiply(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  return static_cast<uint8_t>(std::min<unsigned>(255, (c * 255u + a / 2u) / a));
}

}  // namespace

common::Result<ImageData> decode_tiff(std::string_view tiff) {
  MemoryFile file;
  file.data = tiff.data();
  file.size = tiff.size();
  // Opening the file reads its first directory whole, so that is checked
  // before libtiff gets to it.
  const Bytes directory = directory_bytes(tiff);
  if (directory + kPaddedStrileBytes + kDecoderStateBytes > kMaxDecodedImageBytes) {
    return too_large(directory + kPaddedStrileBytes + kDecoderStateBytes, file);
  }
  TiffPtr t = open_memory(file, "r");
  if (!t) return failure("not a TIFF image", file);

  uint32_t width = 0, height = 0;
  if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
    return failure("no image size", file);
  }
  uint64_t bytes = uint64_t{width} * height * 4;
  if (bytes > kMaxDecodedImageBytes) return too_large(bytes, file);

  uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, extra_count = 0;
  uint16_t compression = 0, fill_order = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_FILLORDER, &fill_order);
  bool has_photometric = TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  bool has_alpha = extra_count >= 1 && extra &&
                   (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
  bool unassociated = has_alpha && extra[0] == EXTRASAMPLE_UNASSALPHA;

  // Straight RGBA with unassociated alpha, as the clipboard writes it: read
  // the rows as they are, so the pixels come back exactly.
  bool straight = bits == 8 && samples == 4 && planar == PLANARCONFIG_CONTIG && has_photometric &&
                  photometric == PHOTOMETRIC_RGB && unassociated && !TIFFIsTiled(t.get()) &&
                  TIFFScanlineSize64(t.get()) == uint64_t{width} * 4;

  std::optional<Bytes> codec = codec_bytes(t.get(), compression, samples, tiff);
  if (!codec) {
    return failure("images compressed with scheme " + std::to_string(compression) +
                       " are not read: what its decoder allocates depends on the data",
                   file);
  }
  // libtiff decodes straight from the TIFF bytes, except that it copies a
  // strip or tile whose bits are stored in reverse order before reversing them.
  Bytes raw_copy = fill_order == FILLORDER_LSB2MSB ? Bytes{tiff.size()} + 1024 : 0;

  // Anything else goes through libtiff's RGBA conversion, which decodes one
  // strip or tile at a time into a buffer of its own (room for the colour
  // and alpha planes when the planes are stored apart). It is begun before
  // counting: for JPEG it switches the decoded samples to RGB, which sets the
  // strip size.
  RgbaReader reader;
  Bytes segment_buffers = 0;
  if (!straight) {
    char message[1024] = {0};
    if (!TIFFRGBAImageOK(t.get(), message) || !reader.begin(t.get(), message)) {
      return failure(message, file);
    }
    Bytes segment = TIFFIsTiled(t.get()) ? TIFFTileSize64(t.get()) : TIFFStripSize64(t.get());
    segment_buffers = reader.image.isContig ? segment : (reader.image.alpha ? 4 : 3) * segment;
  }

  // The directory as read, and the two arrays of strip or tile positions as
  // libtiff holds them, one 64-bit offset and byte count for each strip or
  // tile, padded or not. (Positions that the file gives are then counted
  // twice, which costs an image little: a strip holds at least a row.)
  Bytes held_directory = directory + Bytes{16} * TIFFNumberOfStrips(t.get());
  Bytes need = Bytes{bytes} + segment_buffers + *codec + raw_copy + held_directory + kDecoderStateBytes;
  if (need > kMaxDecodedImageBytes) return too_large(need, file);

  ImageData image;
  image.width = width;
  image.height = height;
  image.bytes.resize(bytes);
  uint8_t* out = image.bytes.data();

  if (straight) {
    for (uint32_t row = 0; row < height; ++row) {
      if (TIFFReadScanline(t.get(), out + uint64_t{row} * width * 4, row, 0) < 0) {
        return failure("unreadable image data", file);
      }
    }
    return image;
  }

  // libtiff's RGBA pixel is a 32-bit word of the same size as the clipboard's
  // pixel, so it decodes into the pixel buffer itself and each pixel is then
  // rearranged in place.
  if (!TIFFRGBAImageGet(&reader.image, reinterpret_cast<uint32_t*>(out), width, height)) {
    return failure("unreadable image data", file);
  }
  // The word holds red in its low byte: in memory on a little-endian machine
  // that is already the clipboard's byte order.
  if (!has_alpha && std::endian::native == std::endian::little) return image;
  for (uint64_t i = 0; i < bytes; i += 4) {
    uint32_t px;
    std::memcpy(&px, out + i, 4);
    uint8_t r = TIFFGetR(px), g = TIFFGetG(px), b = TIFFGetB(px), a = TIFFGetA(px);
    // libtiff hands alpha images over premultiplied; the clipboard's pixels are not.
    if (has_alpha && a != 255) r = unpremultiply(r, a), g = unpremultiply(g, a), b = unpremultiply(b, a);
    out[i] = r, out[i + 1] = g, out[i + 2] = b, out[i + 3] = a;
  }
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
