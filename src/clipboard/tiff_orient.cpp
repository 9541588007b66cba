#include "clipboard/tiff_orient.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace clipboard::tiff {

namespace {

// The 64-bit words of a bitmap with a bit for each of `pixels` pixels.
uint64_t placed_words(uint64_t pixels) { return (pixels + 63) / 64; }

// Which sides the stored rows and columns start from, for orientations 5 to 8.
struct Transposition {
  bool from_right;   // the file's first row is the picture's right side
  bool from_bottom;  // the file's first column is the picture's bottom side
};

Transposition transposition(uint16_t orientation) {
  return {orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT,
          orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT};
}

// Mirrors and flips in place: each row or pair of rows is touched once.
void mirror_and_flip(ImageData& image, uint16_t orientation) {
  uint8_t* px = image.bytes.data();
  const uint64_t sw = image.width, sh = image.height;
  const bool mirror = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT;
  const bool flip = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT;
  for (uint64_t y = 0; mirror && y < sh; ++y) {
    uint8_t* row = px + y * sw * 4;
    for (uint64_t x = 0; x < sw / 2; ++x) std::swap_ranges(row + x * 4, row + x * 4 + 4, row + (sw - 1 - x) * 4);
  }
  for (uint64_t y = 0; flip && y < sh / 2; ++y) {
    std::swap_ranges(px + y * sw * 4, px + (y + 1) * sw * 4, px + (sh - 1 - y) * sw * 4);
  }
}

// Stored pixels are turned in blocks of 16 × 16: each of a block's columns
// becomes 64 bytes of one row of the picture, one cache line.
constexpr uint64_t kBlock = 16;

void turn_by_copy(ImageData& image, uint16_t orientation) {
  std::vector<uint8_t> turned(image.bytes.size());
  place_turned(image.bytes.data(), image.width * 4, 0, 0, image.width, image.height, image.width, image.height,
               orientation, turned.data());
  image.bytes.swap(turned);
}

// The same permutation done in place: each of the picture's pixels is pulled
// from the stored one it shows, one cycle at a time; a bit per pixel marks
// those already in place.
void turn_in_place(ImageData& image, Transposition how) {
  uint8_t* px = image.bytes.data();
  const uint64_t sw = image.width, sh = image.height;
  const uint64_t width = sh;
  const auto source = [&](uint64_t at) {
    const uint64_t x = at % width, y = at / width;
    const uint64_t row = how.from_right ? sh - 1 - x : x;
    const uint64_t column = how.from_bottom ? sw - 1 - y : y;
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
}

}  // namespace

bool transposed(uint16_t orientation) {
  return orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
}

uint64_t turning_bytes(uint64_t pixels, uint16_t orientation, Turning turning) {
  if (!transposed(orientation) || turning == Turning::kAsRead) return 0;
  return turning == Turning::kByCopy ? pixels * 4 : placed_words(pixels) * sizeof(uint64_t);
}

void orient(ImageData& image, uint16_t orientation, Turning turning) {
  if (!transposed(orientation)) {
    mirror_and_flip(image, orientation);
    return;
  }
  if (turning == Turning::kAsRead) return;
  if (turning == Turning::kByCopy) {
    turn_by_copy(image, orientation);
  } else {
    turn_in_place(image, transposition(orientation));
  }
  std::swap(image.width, image.height);
}

// The picture is stored_height wide and stored_width high; stored row y
// becomes its column (from_right ? stored_height - 1 - y : y), stored column x
// its row (from_bottom ? stored_width - 1 - x : x).
void place_turned(const uint8_t* pixels, uint64_t stride, uint64_t x0, uint64_t y0, uint64_t width, uint64_t height,
                  uint64_t stored_width, uint64_t stored_height, uint16_t orientation, uint8_t* picture) {
  const Transposition how = transposition(orientation);
  const uint64_t picture_width = stored_height;
  for (uint64_t c0 = 0; c0 < width; c0 += kBlock) {
    const uint64_t c1 = std::min(c0 + kBlock, width);
    for (uint64_t r0 = 0; r0 < height; r0 += kBlock) {
      const uint64_t r1 = std::min(r0 + kBlock, height);
      for (uint64_t c = c0; c < c1; ++c) {
        const uint64_t y = how.from_bottom ? stored_width - 1 - (x0 + c) : x0 + c;
        uint8_t* row = picture + y * picture_width * 4;
        const uint8_t* from = pixels + r0 * stride + c * 4;
        for (uint64_t r = r0; r < r1; ++r, from += stride) {
          const uint64_t x = how.from_right ? stored_height - 1 - (y0 + r) : y0 + r;
          std::memcpy(row + x * 4, from, 4);
        }
      }
    }
  }
}

}  // namespace clipboard::tiff
