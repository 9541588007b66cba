#pragma once
// Turning decoded pixels, stored in the order the file keeps them, into the
// picture that the file's orientation tag describes. The file's first row is
// the picture's top (1, 2), bottom (3, 4), left (5, 8) or right (6, 7) side,
// its first column the picture's left (1, 4), right (2, 3), top (5, 6) or
// bottom (7, 8) side. Values outside 1 to 8 count as 1.

#include <cstdint>

#include "clipboard/image.h"

namespace clipboard::tiff {

// Whether the file's rows are the picture's columns (orientations 5 to 8).
bool transposed(uint16_t orientation);

// How rows become columns: through a second buffer of the pixels' size, in
// blocks that stay in the cache, or in place, cycle by cycle, which holds a
// bit per pixel but reads and writes all over the image.
enum class Turning { kByCopy, kInPlace };

// What turning `pixels` pixels holds beside them.
uint64_t turning_bytes(uint64_t pixels, uint16_t orientation, Turning turning);

// Turns `image` into its picture; for orientations 5 to 8 width and height
// then are the picture's.
void orient(ImageData& image, uint16_t orientation, Turning turning);

}  // namespace clipboard::tiff
