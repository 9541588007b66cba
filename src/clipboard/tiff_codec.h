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

// Most that decoding may allocate (512 MiB).
constexpr uint64_t kMaxDecodedImageBytes = 536'870'912;

// Decodes `tiff` (the first image of the file) to the picture that its
// orientation describes: for orientations 5 to 8 the file's rows are the
// picture's columns, and width and height are the picture's. Fails when any
// strip or tile cannot be read or decoded. Refuses, before allocating
// anything large, an image whose decoding would hold more than
// kMaxDecodedImageBytes at once: its RGBA pixels, the tag values and strip or
// tile positions that libtiff keeps, its strip or tile buffers and what the
// image's codec allocates. Images of codecs whose decoders allocate as much
// as their data asks are refused.
common::Result<ImageData> decode_tiff(std::string_view tiff);

// Encodes `image` as an uncompressed RGBA TIFF with unassociated alpha.
// `image.bytes` must hold exactly 4 × width × height bytes.
common::Result<std::string> encode_tiff(const ImageData& image);

}  // namespace clipboard
