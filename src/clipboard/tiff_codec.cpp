#include "clipboard/tiff_codec.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace clipboard {

namespace {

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

// The fax decoders go on past a code word that they cannot read, a row of
// the wrong length or the end of their data, making up the rest of the row,
// and still succeed: they only report it, as an error or a warning. Anything
// one of them reports while the pixels are read means lost data.
bool from_fax_decoder(const char* module) {
  const std::string_view name = module != nullptr ? module : "";
  return name.starts_with("Fax3Decode") || name.starts_with("Fax4Decode");
}

// Keeps the first error since `error` was last cleared: the later ones
// mostly follow from it.
int on_error(TIFF*, void* user_data, const char* module, const char* fmt, va_list ap) {
  auto* file = static_cast<MemoryFile*>(user_data);
  if (file->reading_pixels && from_fax_decoder(module)) file->lost_data = true;
  if (!file->error.empty()) return 1;
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  file->error = buf;
  return 1;  // handled: nothing reaches standard error
}

// libjpeg goes on past data that it cannot decode, making up the rest of the
// picture, and libtiff decodes a JPEG stream smaller than its strip or tile
// as if it filled it; both only warn. Such a warning while the pixels are
// read counts as an error. (Stray bytes before a marker lose nothing.)
int on_warning(TIFF*, void* user_data, const char* module, const char* fmt, va_list ap) {
  auto* file = static_cast<MemoryFile*>(user_data);
  if (!file->reading_pixels) return 1;
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  const std::string_view text = buf;
  if (from_fax_decoder(module) || text.starts_with("Premature end of JPEG") ||
      text.starts_with("Improper JPEG strip/tile size") ||
      (text.starts_with("Corrupt JPEG data") && text.find("extraneous bytes") == std::string_view::npos)) {
    file->lost_data = true;
    if (file->error.empty()) file->error = buf;
  }
  return 1;
}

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

// One strip of the whole image width, as the image's rows per strip give it,
// whether or not the image is stored in strips.
Segment strip_segment(TIFF* t) {
  uint32_t width = 0, height = 0, rows = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
  return {width, std::min(rows, height)};
}

Segment segment_of(TIFF* t) {
  if (!TIFFIsTiled(t)) return strip_segment(t);
  uint32_t width = 0, height = 0;
  TIFFGetField(t, TIFFTAG_TILEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_TILELENGTH, &height);
  return {width, height};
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
uint64_t jpeg_strip_rows(TIFF* t, uint16_t samples, uint16_t planar, std::string_view tiff, uint64_t strip_rows) {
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
// an image of `samples` samples per pixel in `planar` configuration stored in
// `tiff`. Nothing for
// codecs whose decoders allocate as much as their data asks (LZMA's
// dictionary, the images of JBIG and LERC, old-style JPEG's streams, and
// WebP's lossless streams, which may ask for a Huffman group of some 20 KB
// for every 16 pixels before any of it is read): no bound can be checked
// before they allocate it, and the worst case of WebP would refuse all but
// small images.
std::optional<Bytes> codec_bytes(TIFF* t, uint16_t compression, uint16_t samples, uint16_t planar,
                                 std::string_view tiff) {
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
      if (!TIFFIsTiled(t)) seg.height = jpeg_strip_rows(t, samples, planar, tiff, seg.height);
      return Bytes{samples} * (Bytes{128} * ((seg.width + 39) / 8) * ((seg.height + 39) / 8) +
                               Bytes{64} * seg.width) +
             (1 << 20);
    case COMPRESSION_ZSTD:
      // libzstd refuses frames whose window exceeds 128 MiB; it holds that
      // window and two blocks of 128 KiB.
      return Bytes{129} << 20;
    case COMPRESSION_PIXARLOG: {
      // A 16-bit copy of the samples of one strip of the whole image width,
      // tiled or not.
      const Bytes stride = planar == PLANARCONFIG_CONTIG ? samples : 1;
      return 2 * stride * (strip_segment(t).pixels() + 1);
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

// The bytes in which libtiff stores one value of each tag that it knows, by
// tag number, for any of its codecs (0 for tags it does not know, whose values
// it keeps as the file gives them); absent when they could not be learned.
// libtiff converts each known tag's values to one type of its own, whatever
// type the file gives: a byte in the file may take eight bytes in memory.
using StoredWidths = std::array<uint8_t, 65536>;

const std::optional<StoredWidths>& stored_widths() {
  static const std::optional<StoredWidths> widths = []() -> std::optional<StoredWidths> {
    // A handle that writes nowhere knows the tags; each codec adds its own
    // when the handle is set to that codec.
    std::string scratch;
    MemoryFile file;
    file.out = &scratch;
    TIFF* probe = open_memory(file, "w").release();
    if (probe == nullptr) return std::nullopt;
    if (TIFFCodec* codecs = TIFFGetConfiguredCODECs()) {
      for (const TIFFCodec* c = codecs; c->name != nullptr; ++c) TIFFSetField(probe, TIFFTAG_COMPRESSION, c->scheme);
      _TIFFfree(codecs);
    }
    StoredWidths out{};
    for (uint32_t tag = 0; tag < out.size(); ++tag) {
      const TIFFField* field = TIFFFindField(probe, tag, TIFF_ANY);
      if (field != nullptr) out[tag] = static_cast<uint8_t>(std::max(TIFFFieldSetGetSize(field), 0));
    }
    // Read by libtiff itself rather than through their field's type: the
    // positions of strips and tiles as 64-bit numbers, the colour map and
    // transfer function as 16-bit ones.
    for (uint32_t tag : {TIFFTAG_STRIPOFFSETS, TIFFTAG_STRIPBYTECOUNTS, TIFFTAG_TILEOFFSETS, TIFFTAG_TILEBYTECOUNTS}) {
      out[tag] = 8;
    }
    out[TIFFTAG_COLORMAP] = out[TIFFTAG_TRANSFERFUNCTION] = 2;
    // Not flushed: the handle has no image to write.
    TIFFCleanup(probe);
    return out;
  }();
  return widths;
}

// What libtiff holds of the first directory's tag values, read when the file
// is opened and kept until it is closed. Counted from the file's own
// directory before libtiff reads it: thousands of tags may name the same large
// stretch of the file, and libtiff keeps a copy for each of them. Every value
// counts for as many elements as the file can hold (libtiff reads no value
// that runs past the end), each at the larger of its size in the file and the
// size libtiff stores it in; a little bookkeeping per tag; and two more copies
// of the largest value, the buffers that it passes through on its way in.
// Absent when the file has no TIFF header or its first directory lies outside
// it.
std::optional<Bytes> directory_bytes(std::string_view tiff) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(tiff.data());
  const uint64_t size = tiff.size();
  if (size < 8) return std::nullopt;
  const bool little = bytes[0] == 'I' && bytes[1] == 'I';
  if (!little && !(bytes[0] == 'M' && bytes[1] == 'M')) return std::nullopt;
  // The unsigned number of `width` bytes at `at`, which lies inside the file.
  const auto number = [&](uint64_t at, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t{bytes[at + (little ? i : width - 1 - i)]} << (8 * i);
    return v;
  };
  const uint64_t version = number(2, 2);
  const bool big = version == 43;
  if (!big && version != 42) return std::nullopt;
  if (big && size < 16) return std::nullopt;
  const uint64_t directory = big ? number(8, 8) : number(4, 4);
  const unsigned count_width = big ? 8 : 2, entry_width = big ? 20 : 12;
  if (directory > size || size - directory < count_width) return std::nullopt;
  const uint64_t entries = number(directory, count_width);
  const uint64_t first = directory + count_width;
  // Only the entries that the file holds can be read.
  const uint64_t present = std::min(entries, (size - first) / entry_width);
  const std::optional<StoredWidths>& widths = stored_widths();
  Bytes total = 0, largest = 0;
  for (uint64_t i = 0; i < present; ++i) {
    const uint64_t entry = first + i * entry_width;
    const uint64_t tag = number(entry, 2);
    const uint64_t type = number(entry + 2, 2);
    const uint64_t count = number(entry + 4, big ? 8 : 4);
    // One value's size in the file, 1 for types that libtiff does not know
    // (only its own type numbers are converted to its enumeration).
    const uint64_t element = type <= TIFF_IFD8 ? std::max(TIFFDataWidth(static_cast<TIFFDataType>(type)), 1) : 1;
    // Without the table, every value counts at the widest size libtiff uses.
    const uint64_t stored = widths ? (*widths)[tag] : 8;
    const Bytes held = Bytes{std::min(count, size / element)} * std::max(element, stored);
    total += held + 64;
    largest = std::max(largest, held);
  }
  return total + 2 * largest;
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

uint8_t unpremultiply(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  return static_cast<uint8_t>(std::min<unsigned>(255, (c * 255u + a / 2u) / a));
}

// Whether the file's rows are the picture's columns.
bool transposed(uint16_t orientation) {
  return orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
}

// The 64-bit words of a bitmap with a bit for each of `pixels` pixels.
uint64_t placed_words(uint64_t pixels) { return (pixels + 63) / 64; }

// What turning a stored image of `pixels` pixels into its picture holds: a bit
// for each pixel when rows become columns.
Bytes orient_bytes(uint64_t pixels, uint16_t orientation) {
  return transposed(orientation) ? Bytes{placed_words(pixels)} * sizeof(uint64_t) : 0;
}

// Turns `image`, whose pixels are in the order the file stores them, into the
// picture that `orientation` describes, in place. The file's first row is the
// picture's top (1, 2), bottom (3, 4), left (5, 8) or right (6, 7) side, its
// first column the picture's left (1, 4), right (2, 3), top (5, 6) or bottom
// (7, 8) side. Values outside 1 to 8 count as 1.
void orient(ImageData& image, uint16_t orientation) {
  uint8_t* px = image.bytes.data();
  const uint64_t sw = image.width, sh = image.height;
  const auto swap_pixels = [px](uint64_t a, uint64_t b) { std::swap_ranges(px + a * 4, px + a * 4 + 4, px + b * 4); };
  if (!transposed(orientation)) {
    const bool mirror = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT;
    const bool flip = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT;
    for (uint64_t y = 0; mirror && y < sh; ++y) {
      for (uint64_t x = 0; x < sw / 2; ++x) swap_pixels(y * sw + x, y * sw + sw - 1 - x);
    }
    for (uint64_t y = 0; flip && y < sh / 2; ++y) {
      std::swap_ranges(px + y * sw * 4, px + (y + 1) * sw * 4, px + (sh - 1 - y) * sw * 4);
    }
    return;
  }
  // The picture is sh wide and sw high. Each of its pixels is pulled from the
  // stored one it shows, one cycle of the permutation at a time; a bit per
  // pixel marks those already in place.
  const uint64_t width = sh;
  const bool from_right = orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
  const bool from_bottom = orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
  const auto source = [&](uint64_t at) {
    const uint64_t x = at % width, y = at / width;
    const uint64_t row = from_right ? sh - 1 - x : x;
    const uint64_t column = from_bottom ? sw - 1 - y : y;
    return row * sw + column;
  };
  const uint64_t pixels = sw * sh;
  std::vector<uint64_t> placed(placed_words(pixels), 0);
  for (uint64_t start = 0; start < pixels; ++start) {
    if (placed[start / 64] >> (start % 64) & 1) continue;
    uint8_t first[4];
    std::memcpy(first, px + start * 4, 4);
    for (uint64_t at = start;;) {
      placed[at / 64] |= uint64_t{1} << (at % 64);
      const uint64_t from = source(at);
      if (from == start) {
        std::memcpy(px + at * 4, first, 4);
        break;
      }
      std::memcpy(px + at * 4, px + from * 4, 4);
      at = from;
    }
  }
  image.width = sh;
  image.height = sw;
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
  const std::optional<Bytes> counted = directory_bytes(tiff);
  if (!counted) return failure("not a TIFF image", file);
  const Bytes directory = *counted;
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
  uint16_t compression = 0, fill_order = 0, orientation = ORIENTATION_TOPLEFT;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_FILLORDER, &fill_order);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_ORIENTATION, &orientation);
  bool has_photometric = TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  bool has_alpha = extra_count >= 1 && extra &&
                   (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
  bool unassociated = has_alpha && extra[0] == EXTRASAMPLE_UNASSALPHA;

  // Straight RGBA with unassociated alpha, as the clipboard writes it: read
  // the rows as they are, so the pixels come back exactly, then turned as
  // the orientation says like any other layout.
  bool straight = bits == 8 && samples == 4 && planar == PLANARCONFIG_CONTIG && has_photometric &&
                  photometric == PHOTOMETRIC_RGB && unassociated && !TIFFIsTiled(t.get()) &&
                  TIFFScanlineSize64(t.get()) == uint64_t{width} * 4;

  std::optional<Bytes> codec = codec_bytes(t.get(), compression, samples, planar, tiff);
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
  // tile of each plane, padded or not. (Positions that the file gives are
  // then counted twice, which costs an image little: a strip holds at least a
  // row.) A tiled image has as many positions as tiles, whatever its strips
  // would be.
  const uint32_t segments = TIFFIsTiled(t.get()) ? TIFFNumberOfTiles(t.get()) : TIFFNumberOfStrips(t.get());
  Bytes held_directory = directory + Bytes{16} * segments;
  Bytes need = Bytes{bytes} + segment_buffers + *codec + raw_copy + held_directory +
               orient_bytes(uint64_t{width} * height, orientation) + kDecoderStateBytes;
  if (need > kMaxDecodedImageBytes) return too_large(need, file);

  ImageData image;
  image.width = width;
  image.height = height;
  image.bytes.resize(bytes);
  uint8_t* out = image.bytes.data();
  // A strip or tile that cannot be read or decoded fails the whole image,
  // with libtiff's own word on it (not one that an earlier tag gave).
  file.error.clear();
  file.reading_pixels = true;

  if (straight) {
    for (uint32_t row = 0; row < height; ++row) {
      if (TIFFReadScanline(t.get(), out + uint64_t{row} * width * 4, row, 0) < 0 || file.lost_data) {
        return failure("unreadable image data", file);
      }
    }
  } else {
    // libtiff's RGBA pixel is a 32-bit word of the same size as the
    // clipboard's pixel, so it decodes into the pixel buffer itself and each
    // pixel is then rearranged in place.
    if (!TIFFRGBAImageGet(&reader.image, reinterpret_cast<uint32_t*>(out), width, height) || file.lost_data) {
      return failure("unreadable image data", file);
    }
    // The word holds red in its low byte: in memory on a little-endian
    // machine that is already the clipboard's byte order.
    const bool rearrange = has_alpha || std::endian::native != std::endian::little;
    for (uint64_t i = 0; rearrange && i < bytes; i += 4) {
      uint32_t px;
      std::memcpy(&px, out + i, 4);
      uint8_t r = TIFFGetR(px), g = TIFFGetG(px), b = TIFFGetB(px), a = TIFFGetA(px);
      // libtiff hands alpha images over premultiplied; the clipboard's pixels are not.
      if (has_alpha && a != 255) r = unpremultiply(r, a), g = unpremultiply(g, a), b = unpremultiply(b, a);
      out[i] = r, out[i + 1] = g, out[i + 2] = b, out[i + 3] = a;
    }
  }
  orient(image, orientation);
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
