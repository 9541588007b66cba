#pragma once
// An image as the clipboard carries it: 8-bit red, green, blue, alpha per
// pixel (not premultiplied), row after row from the top.

#include <cstdint>
#include <vector>

namespace clipboard {

struct ImageData {
  uint64_t width = 0;
  uint64_t height = 0;
  std::vector<uint8_t> bytes;  // 4 × width × height
};

}  // namespace clipboard
