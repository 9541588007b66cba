// Turning stored pixels into their picture: every orientation, every way of
// turning, and rectangles placed turned one at a time as a reader does.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include "clipboard/tiff_orient.h"

namespace {

using clipboard::ImageData;
using clipboard::tiff::Turning;

// A stored image whose every pixel differs: the pixel's index, as 4 bytes.
ImageData numbered(uint64_t width, uint64_t height) {
  ImageData image{width, height, std::vector<uint8_t>(width * height * 4)};
  for (uint32_t i = 0; i < width * height; ++i) std::memcpy(image.bytes.data() + i * 4, &i, 4);
  return image;
}

// The picture of `stored` by the orientation's definition: the file's first
// row is the picture's top (1, 2), bottom (3, 4), left (5, 8) or right (6, 7)
// side, its first column the left (1, 4), right (2, 3), top (5, 6) or bottom
// (7, 8); anything else counts as 1.
ImageData picture_of(const ImageData& stored, uint16_t orientation) {
  const uint64_t w = stored.width, h = stored.height;
  const bool turned = orientation >= 5 && orientation <= 8;
  ImageData picture{turned ? h : w, turned ? w : h, std::vector<uint8_t>(stored.bytes.size())};
  for (uint64_t r = 0; r < h; ++r) {
    for (uint64_t c = 0; c < w; ++c) {
      uint64_t x = c, y = r;
      switch (orientation) {
        case 2: x = w - 1 - c; break;
        case 3: x = w - 1 - c, y = h - 1 - r; break;
        case 4: y = h - 1 - r; break;
        case 5: x = r, y = c; break;
        case 6: x = h - 1 - r, y = c; break;
        case 7: x = h - 1 - r, y = w - 1 - c; break;
        case 8: x = r, y = w - 1 - c; break;
        default: break;
      }
      std::memcpy(picture.bytes.data() + (y * picture.width + x) * 4, stored.bytes.data() + (r * w + c) * 4, 4);
    }
  }
  return picture;
}

const std::vector<std::pair<uint64_t, uint64_t>> kSizes = {{1, 1}, {1, 7}, {7, 1}, {17, 5}, {5, 17}, {40, 33}, {64, 64}};

TEST(TiffOrient, EveryTurningGivesThePictureOfEveryOrientation) {
  for (const auto& [w, h] : kSizes) {
    for (uint16_t orientation : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
      const ImageData expected = picture_of(numbered(w, h), orientation);
      for (Turning turning : {Turning::kByCopy, Turning::kInPlace}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", orientation " + std::to_string(orientation) +
                     (turning == Turning::kByCopy ? ", by copy" : ", in place"));
        ImageData image = numbered(w, h);
        clipboard::tiff::orient(image, orientation, turning);
        EXPECT_EQ(image.width, expected.width);
        EXPECT_EQ(image.height, expected.height);
        EXPECT_TRUE(image.bytes == expected.bytes);
      }
    }
  }
}

// A reader places the stored image a tile or a band of rows at a time, the
// last ones cut at the image's edges.
TEST(TiffOrient, RectanglesPlacedTurnedMakeThePicture) {
  for (const auto& [w, h] : kSizes) {
    for (uint16_t orientation = 5; orientation <= 8; ++orientation) {
      for (const auto& [rw, rh] : std::vector<std::pair<uint64_t, uint64_t>>{{16, 16}, {w, 3}, {5, 2}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " in " + std::to_string(rw) + " x " +
                     std::to_string(rh) + ", orientation " + std::to_string(orientation));
        const ImageData stored = numbered(w, h);
        std::vector<uint8_t> picture(stored.bytes.size(), 0xEE);
        for (uint64_t y0 = 0; y0 < h; y0 += rh) {
          for (uint64_t x0 = 0; x0 < w; x0 += rw) {
            const uint64_t cw = std::min(rw, w - x0), ch = std::min(rh, h - y0);
            // The rectangle on its own, as the reader holds it.
            std::vector<uint8_t> rect(cw * ch * 4);
            for (uint64_t r = 0; r < ch; ++r) {
              std::memcpy(rect.data() + r * cw * 4, stored.bytes.data() + ((y0 + r) * w + x0) * 4, cw * 4);
            }
            clipboard::tiff::place_turned(rect.data(), cw * 4, x0, y0, cw, ch, w, h, orientation, picture.data());
          }
        }
        EXPECT_TRUE(picture == picture_of(stored, orientation).bytes);
      }
    }
  }
}

}  // namespace
