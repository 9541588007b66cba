#include "clipboard/tiff_bound.h"

#include <algorithm>
#include <array>
#include <string>

#include "clipboard/tiff_codec.h"

namespace clipboard::tiff {

namespace {

// One strip of the whole image width, as the image's rows per strip give it,
// whether or not the image is stored in strips.
Segment strip_segment(TIFF* t) {
  uint32_t width = 0, height = 0, rows = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
  return {width, std::min(rows, height)};
}

// Most rows that a JPEG frame header can declare.
constexpr uint32_t kJpegMaxRows = 65535;

// What libjpeg keeps of every coefficient of `rows` rows of `width` pixels
// for a frame that is not known: 128 bytes per 8 × 8 block of each of
// `components` components at full resolution, padded to whole units of up to
// 4 × 4 blocks.
Bytes coefficient_bytes(uint16_t components, uint64_t width, uint64_t rows) {
  return Bytes{components} * 128 * ((width + 39) / 8) * ((rows + 39) / 8);
}

// What stream `start` keeps of its coefficients at `rows` rows, for a
// segment `width` wide with `samples` samples: those of its own components,
// or as many as a frame of that size could need.
Bytes coefficient_bytes(const JpegStart& start, uint16_t samples, uint64_t width, uint64_t rows) {
  if (!start.keeps_coefficients) return 0;
  const std::optional<uint64_t> bytes = start.coefficient_bytes(width, rows);
  return bytes ? Bytes{*bytes} : coefficient_bytes(samples, width, rows);
}

// The coefficients that libjpeg keeps at most while it decodes one strip or
// tile of the JPEG-compressed image `t`. Each strip or tile is a stream of
// its own; only a stream that keeps its coefficients (see JpegStart) costs
// any. libtiff holds a stream to its strip's or tile's size, except the last
// strip of each plane, whose stream may declare more rows: libjpeg then sizes
// its buffers by the stream's own height. The streams' headers are read at
// most once over in all; past that, every stream counts as the largest it
// could be.
Bytes jpeg_coefficient_bytes(TIFF* t, uint16_t samples, uint16_t planar, std::string_view tiff) {
  const Segment seg = segment_of(t);
  const bool tiled = TIFFIsTiled(t);
  const uint32_t streams = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  const uint32_t planes = planar == PLANARCONFIG_SEPARATE ? std::max<uint32_t>(samples, 1) : 1;
  const uint32_t per_plane = std::max<uint32_t>(streams / planes, 1);
  const auto is_last = [&](uint32_t s) { return !tiled && (s + 1) % per_plane == 0; };
  // Every stream costs at least one of the budget, read or not.
  uint64_t budget = tiff.size() + (1 << 20);
  Bytes most = 0;  // of any one stream
  // Counts stream `s`, held to `cap` rows; false once the budget has run out.
  const auto count = [&](uint32_t s, uint64_t cap) {
    if (budget == 0) return false;
    --budget;
    int err = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(t, s, &err);
    const uint64_t bytes = TIFFGetStrileByteCountWithErr(t, s, &err);
    // libtiff cannot read a stream that lies outside the file.
    if (err != 0 || offset >= tiff.size()) return true;
    // A stream without its headers decodes nothing.
    const std::optional<JpegStart> start = jpeg_start(tiff.substr(offset, bytes), budget);
    if (start) {
      const uint64_t rows = std::min<uint64_t>(std::max<uint64_t>(start->rows, seg.height), cap);
      most = std::max(most, coefficient_bytes(*start, samples, seg.width, rows));
    }
    return start.has_value() || budget > 0;
  };
  // The last strip of each plane first: the only ones that may declare more
  // rows than their strip has. Streams left unread may be anything.
  const uint64_t last_cap = std::max<uint64_t>(seg.height, kJpegMaxRows);
  for (uint32_t plane = 0; !tiled && plane < planes && plane < streams; ++plane) {
    if (!count((plane + 1) * per_plane - 1, last_cap)) return coefficient_bytes(samples, seg.width, last_cap);
  }
  for (uint32_t s = 0; s < streams; ++s) {
    if (is_last(s)) continue;
    if (!count(s, seg.height)) return std::max(most, coefficient_bytes(samples, seg.width, seg.height));
  }
  return most;
}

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

}  // namespace

Segment segment_of(TIFF* t) {
  if (!TIFFIsTiled(t)) return strip_segment(t);
  uint32_t width = 0, height = 0;
  TIFFGetField(t, TIFFTAG_TILEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_TILELENGTH, &height);
  return {width, height};
}

// Thousands of tags may name the same large stretch of the file, and libtiff
// keeps a copy for each of them. Every value counts for as many elements as
// the file can hold (libtiff reads no value that runs past the end), each at
// the larger of its size in the file and the size libtiff stores it in; a
// little bookkeeping per tag; and two more copies of the largest value, the
// buffers that it passes through on its way in.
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


Bytes positions_bytes(TIFF* t) {
  // A tiled image has as many positions as tiles, whatever its strips would be.
  const uint32_t segments = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  return Bytes{16} * segments;
}

std::optional<JpegStart> jpeg_start(std::string_view stream, uint64_t& budget) {
  const auto* b = reinterpret_cast<const uint8_t*>(stream.data());
  const size_t n = stream.size();
  if (n < 2 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::optional<JpegStart> frame;
  uint16_t components = 0;
  for (size_t at = 2;;) {
    // Bytes before a marker are skipped, as libjpeg skips them.
    const size_t from = at;
    while (at < n && b[at] != 0xFF) ++at;
    while (at < n && b[at] == 0xFF) ++at;
    const uint64_t examined = at - from + 1;
    if (examined >= budget) {
      budget = 0;
      return std::nullopt;
    }
    budget -= examined;
    if (at >= n) return std::nullopt;
    const uint8_t marker = b[at++];
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD8 || marker == 0xD9) return std::nullopt;
    if (n - at < 2) return std::nullopt;
    const size_t length = size_t{b[at]} << 8 | b[at + 1];
    if (marker == 0xDA) {
      // The first scan: libjpeg sizes its coefficient buffer here.
      if (!frame || n - at < 3) return std::nullopt;
      frame->keeps_coefficients = frame->keeps_coefficients || b[at + 2] < components;
      return frame;
    }
    const bool is_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (is_frame && !frame) {
      if (n - at < 8) return std::nullopt;
      const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      frame = JpegStart{static_cast<uint32_t>(b[at + 3]) << 8 | b[at + 4], progressive};
      components = b[at + 7];
      // Each component: its id, its sampling factors in one byte, its table.
      if (components <= frame->h_sampling.size() && n - at >= 8 + size_t{3} * components) {
        frame->components = static_cast<uint8_t>(components);
        for (uint16_t c = 0; c < components; ++c) {
          frame->h_sampling[c] = b[at + 9 + 3 * c] >> 4;
          frame->v_sampling[c] = b[at + 9 + 3 * c] & 0x0F;
        }
      }
    }
    at += length;
  }
}

std::optional<uint64_t> JpegStart::coefficient_bytes(uint64_t width, uint64_t rows) const {
  if (components == 0) return std::nullopt;
  const uint8_t h_max = *std::max_element(h_sampling.begin(), h_sampling.begin() + components);
  const uint8_t v_max = *std::max_element(v_sampling.begin(), v_sampling.begin() + components);
  const auto padded = [](uint64_t v, uint64_t step) { return (v + step - 1) / step * step; };
  uint64_t bytes = 0;
  for (uint8_t c = 0; c < components; ++c) {
    const uint64_t h = h_sampling[c], v = v_sampling[c];
    if (h < 1 || h > 4 || v < 1 || v > 4) return std::nullopt;
    const uint64_t columns = padded((width * h + h_max * 8 - 1) / (h_max * 8), h);
    const uint64_t block_rows = padded((rows * v + v_max * 8 - 1) / (v_max * 8), v);
    bytes += 128 * columns * block_rows;
  }
  return bytes;
}

std::optional<Bytes> codec_bytes(TIFF* t, std::string_view tiff) {
  uint16_t compression = 0, samples = 0, planar = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  const Segment seg = segment_of(t);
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
      // libjpeg's row buffers take up to 64 rows of each component, its own
      // state about 1 MiB, and a stream of several scans keeps every
      // coefficient of its frame.
      return Bytes{samples} * 64 * seg.width + (1 << 20) + jpeg_coefficient_bytes(t, samples, planar, tiff);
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
      // LZMA's dictionary, the images of JBIG and LERC, old-style JPEG's
      // streams, and WebP's lossless streams, which may ask for a Huffman
      // group of some 20 KB for every 16 pixels before any of it is read: the
      // worst case of WebP would refuse all but small images.
      return std::nullopt;
  }
}

common::Err<std::string> too_large(Bytes bytes, const MemoryFile& file) {
  auto digits = [](unsigned __int128 v) {
    std::string text;
    do text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(v % 10))); while ((v /= 10) != 0);
    return text;
  };
  return failure("the image needs " + digits(bytes) + " bytes, more than the " +
                     std::to_string(kMaxDecodedImageBytes) + " allowed",
                 file);
}


}  // namespace clipboard::tiff
