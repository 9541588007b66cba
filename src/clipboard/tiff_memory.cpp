#include "clipboard/tiff_memory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "clipboard/tiff_codec.h"

namespace clipboard::tiff {

namespace {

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

}  // namespace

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

}  // namespace clipboard::tiff
