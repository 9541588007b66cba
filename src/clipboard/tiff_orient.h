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

// How rows become columns: as the stored pixels are read, a few rows or a
// tile at a time (the reader holds them meanwhile); afterwards through a
// second buffer of the pixels' size, in blocks that stay in the cache; or
// afterwards in place, cycle by cycle, which holds a bit per pixel but reads
// and writes all over the image.
enum class Turning { kAsRead, kByCopy, kInPlace };

// What turning `pixels` pixels afterwards holds beside them.
uint64_t turning_bytes(uint64_t pixels, uint16_t orientation, Turning turning);

// Turns `image`, read in the order the file stores it, into its picture; for
// orientations 5 to 8 width and height then are the picture's. Turning as
// read is the reader's: only mirror images are left for this step.
void orient(ImageData& image, uint16_t orientation, Turning turning);

// Puts `width` × `height` stored pixels, `stride` bytes a row, that stand at
// column x0, row y0 of a stored image of `stored_width` × `stored_height`
// whose rows become columns (orientation 5 to 8), into that image's picture.
void place_turned(const uint8_t* pixels, uint64_t stride, uint64_t x0, uint64_t y0, uint64_t width, uint64_t height,
                  uint64_t stored_width, uint64_t stored_height, uint16_t orientation, uint8_t* picture);

}  // namespace clipboard::tiff
