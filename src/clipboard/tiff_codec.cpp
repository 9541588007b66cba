#include "clipboard/tiff_codec.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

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
int mem_map(thandle_t, void**, toff_t*) { return 0; }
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

uint8_t unpremultiply(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  return static_cast<uint8_t>(std::min<unsigned>(255, (c * 255u + a / 2u) / a));
}

}  // namespace

common::Result<ImageData> decode_tiff(std::string_view tiff) {
  MemoryFile file;
  file.data = tiff.data();
  file.size = tiff.size();
  TiffPtr t = open_memory(file, "rm");
  if (!t) return failure("not a TIFF image", file);

  uint32_t width = 0, height = 0;
  if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
    return failure("no image size", file);
  }
  uint64_t bytes = uint64_t{width} * height * 4;
  if (bytes > kMaxDecodedImageBytes) {
    return failure("the image needs " + std::to_string(bytes) + " bytes, more than the " +
                       std::to_string(kMaxDecodedImageBytes) + " allowed",
                   file);
  }

  uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, extra_count = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  bool has_photometric = TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  bool has_alpha = extra_count >= 1 && extra &&
                   (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
  bool unassociated = has_alpha && extra[0] == EXTRASAMPLE_UNASSALPHA;

  ImageData image;
  image.width = width;
  image.height = height;

  // Straight RGBA with unassociated alpha, as the clipboard writes it: read
  // the rows as they are, so the pixels come back exactly.
  if (bits == 8 && samples == 4 && planar == PLANARCONFIG_CONTIG && has_photometric &&
      photometric == PHOTOMETRIC_RGB && unassociated && !TIFFIsTiled(t.get()) &&
      TIFFScanlineSize64(t.get()) == uint64_t{width} * 4) {
    image.bytes.resize(bytes);
    for (uint32_t row = 0; row < height; ++row) {
      if (TIFFReadScanline(t.get(), image.bytes.data() + uint64_t{row} * width * 4, row, 0) < 0) {
        return failure("unreadable image data", file);
      }
    }
    return image;
  }

  char message[1024] = {0};
  if (!TIFFRGBAImageOK(t.get(), message)) return failure(message, file);
  std::vector<uint32_t> raster(uint64_t{width} * height);
  if (!TIFFReadRGBAImageOriented(t.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    return failure("unreadable image data", file);
  }
  image.bytes.resize(bytes);
  uint8_t* out = image.bytes.data();
  for (uint32_t px : raster) {
    uint8_t r = TIFFGetR(px), g = TIFFGetG(px), b = TIFFGetB(px), a = TIFFGetA(px);
    // libtiff hands alpha images over premultiplied; the clipboard's pixels are not.
    if (has_alpha && a != 255) r = unpremultiply(r, a), g = unpremultiply(g, a), b = unpremultiply(b, a);
    *out++ = r, *out++ = g, *out++ = b, *out++ = a;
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
