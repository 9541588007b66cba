// Decodes arbitrary bytes as the clipboard's TIFF image. Whatever the bytes,
// the decode ends with an image of the size it declares or with an error, and
// the heap that it holds at any moment (as the sanitizer's allocator counts
// it) stays within the decode bound.

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "clipboard/tiff_codec.h"

namespace {

std::atomic<bool> tracking{false};
std::atomic<size_t> peak{0};

void on_malloc(const volatile void*, size_t) {
  if (!tracking.load(std::memory_order_relaxed)) return;
  const size_t now = __sanitizer_get_current_allocated_bytes();
  size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void on_free(const volatile void*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t before = __sanitizer_get_current_allocated_bytes();
  peak.store(before, std::memory_order_relaxed);
  tracking.store(true, std::memory_order_relaxed);
  auto image = clipboard::decode_tiff(std::string_view(reinterpret_cast<const char*>(data), size));
  tracking.store(false, std::memory_order_relaxed);
  const size_t held = peak.load(std::memory_order_relaxed) - before;
  if (held > clipboard::kMaxDecodedImageBytes) {
    std::fprintf(stderr, "decoding held %zu bytes, more than the bound\n", held);
    std::abort();
  }
  if (image.ok() && image->bytes.size() != image->width * image->height * 4) std::abort();
  return 0;
}
