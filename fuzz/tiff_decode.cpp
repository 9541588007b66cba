// Decodes arbitrary bytes as the clipboard's TIFF image. Whatever the bytes,
// the decode ends with an image of the size it declares or with an error, and
// the heap that it holds at any moment (as the sanitizer's allocator counts
// it) stays within the decode bound.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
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

// Rewrites one field of one entry of the first directory: libtiff itself is
// not instrumented, so byte-level mutations alone rarely find its paths. The
// tags and values are the ones that steer what a decode allocates.
size_t mutate_directory(uint8_t* data, size_t size, unsigned seed) {
  if (size < 16 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) return 0;
  const bool little = data[0] == 'I';
  const auto get = [&](size_t at, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t{data[at + (little ? i : width - 1 - i)]} << (8 * i);
    return v;
  };
  const auto put = [&](size_t at, unsigned width, uint64_t v) {
    for (unsigned i = 0; i < width; ++i) data[at + (little ? i : width - 1 - i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  const bool big = get(2, 2) == 43;
  const uint64_t directory = big ? get(8, 8) : get(4, 4);
  const unsigned count_width = big ? 8 : 2, entry_width = big ? 20 : 12, number_width = big ? 8 : 4;
  if (directory > size || size - directory < count_width) return 0;
  const uint64_t present = std::min<uint64_t>(get(directory, count_width), (size - directory - count_width) / entry_width);
  if (present == 0) return 0;
  std::minstd_rand random(seed);
  const size_t entry = directory + count_width + random() % present * entry_width;
  static constexpr uint16_t kTags[] = {256, 257, 258, 259, 262, 266, 273, 277, 278, 279, 284, 317, 320,
                                       322, 323, 324, 325, 338, 339, 347, 530, 531, 532, 700, 34675};
  const uint64_t values[] = {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 24, 32, 64, 255, 256, 1023, 1024, 4096, 65535,
                             65536, 1u << 20, 1u << 24, 0x7fffffff, 0x80000000, 0xffffffff, size - 1, size,
                             static_cast<uint64_t>(random())};
  const uint64_t value = values[random() % std::size(values)];
  switch (random() % 4) {
    case 0:
      put(entry, 2, kTags[random() % std::size(kTags)]);
      break;
    case 1:
      put(entry + 2, 2, 1 + random() % 18);
      break;
    case 2:
      put(entry + 4, number_width, value);
      break;
    default:
      // A value held in the entry itself: a short sits in its first bytes.
      if (get(entry + 2, 2) == 3 && get(entry + 4, number_width) == 1)
        put(entry + 4 + number_width, 2, value);
      else
        put(entry + 4 + number_width, number_width, value);
      break;
  }
  return size;
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  if (seed % 2 == 0) {
    if (size_t n = mutate_directory(data, size, seed / 2)) return n;
  }
  return LLVMFuzzerMutate(data, size, max_size);
}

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
