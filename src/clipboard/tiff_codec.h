#pragma once
// The pasteboard's image flavour is a TIFF file: decoding to RGBA pixels and
// encoding RGBA pixels, with libtiff over memory buffers. libtiff's own
// messages are kept out of standard error; failures become error texts.

#include <cstdint>
#include <string>
#include <string_view>

#include "clipboard/image.h"
#include "common/result.h"

namespace clipboard {

// Largest pixel buffer that decoding may allocate (512 MiB).
constexpr uint64_t kMaxDecodedImageBytes = 536'870'912;

// Decodes `tiff` (the first image of the file). Refuses, before allocating
// the pixels, an image whose RGBA pixels would exceed kMaxDecodedImageBytes.
common::Result<ImageData> decode_tiff(std::string_view tiff);

// Encodes `image` as an uncompressed RGBA TIFF with unassociated alpha.
// `image.bytes` must hold exactly 4 × width × height bytes.
common::Result<std::string> encode_tiff(const ImageData& image);

}  // namespace clipboard
