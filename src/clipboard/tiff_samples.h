#pragma once
// The integer sample layouts that the decoder reads itself, and their
// conversion to the clipboard's 8-bit RGBA pixels (not premultiplied):
// 16-bit samples by their high byte, 1, 2 and 4-bit ones scaled to the full
// range, signed 8 and 16-bit ones shifted so that their lowest value is the
// lowest unsigned one, grey (MinIsWhite inverted), RGB, a colour map, CMYK as
// R = (255 - C)(255 - K) / 255 (and likewise G, B); alpha as the first extra
// sample says, unassociated alpha kept exactly, associated alpha taken out of
// the colour samples once, at the samples' own precision.

#include <tiffio.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace clipboard::tiff {

enum class ColourModel { kGrey, kRgb, kPalette, kCmyk };
enum class Alpha { kNone, kUnassociated, kAssociated };

struct SampleLayout {
  ColourModel model = ColourModel::kRgb;
  uint16_t bits = 8;            // 1, 2, 4, 8 or 16
  bool is_signed = false;       // two's complement samples, 8 or 16 bits
  uint16_t colour_samples = 3;  // 1, 3 or 4: the samples before the extra ones
  uint16_t samples = 3;         // per pixel, extra samples included
  Alpha alpha = Alpha::kNone;   // the first extra sample named alpha
  uint16_t alpha_sample = 0;    // which sample of a pixel that is
  bool separate_planes = false;
  bool min_is_white = false;  // grey: 0 is white
  // A colour map's entries as red, green, blue bytes, for a palette.
  std::vector<std::array<uint8_t, 3>> palette;

  // The planes that hold the colour and alpha samples: one when the samples
  // lie together, else the colour samples' and the alpha sample's.
  uint16_t planes_read() const {
    return separate_planes ? static_cast<uint16_t>(colour_samples + (alpha != Alpha::kNone ? 1 : 0)) : 1;
  }
  // The sample that plane read p holds: the colour samples in turn, then alpha.
  uint16_t sample_of_plane(uint16_t p) const { return separate_planes && p == colour_samples ? alpha_sample : p; }
  // The bytes that a row of `pixels` pixels of one plane read takes.
  uint64_t row_bytes(uint64_t pixels) const { return (pixels * (separate_planes ? 1 : samples) * bits + 7) / 8; }
  // The samples are exactly the clipboard's pixels.
  bool is_clipboard_rgba() const {
    return model == ColourModel::kRgb && bits == 8 && !is_signed && samples == 4 && alpha == Alpha::kUnassociated &&
           alpha_sample == 3 && !separate_planes;
  }
};

// The layout of the open image `t` when the decoder reads its samples
// itself: unsigned integer samples of 1, 2, 4, 8 or 16 bits (untyped ones
// read as unsigned), grey, RGB, palette or CMYK, or signed ones of 8 or 16
// bits, grey, RGB or CMYK without premultiplied alpha; with a codec that
// gives back the stored samples (JPEG included: it converts no colour but
// YCbCr's). Absent for anything else (YCbCr, Lab, the fax and log codecs,
// other sample formats), which libtiff's RGBA conversion reads or refuses.
std::optional<SampleLayout> sample_layout(TIFF* t);

// Why libtiff's RGBA conversion cannot read the image `t`, which
// sample_layout declined, correctly; null where it can or refuses the image
// itself. The conversion takes every integer sample for unsigned.
const char* conversion_refusal(TIFF* t);

// A colour sample premultiplied by alpha `a`, divided by it again and
// rounded; 0 where alpha is 0.
uint8_t unpremultiply(uint8_t c, uint8_t a);

// Converts `count` pixels of one row into `out` (4 bytes each). `planes[p]`
// points at the row's first pixel in plane p of layout.planes_read(); a row
// of sub-byte samples starts at a byte.
void convert_row(const SampleLayout& layout, const uint8_t* const* planes, uint64_t count, uint8_t* out);

}  // namespace clipboard::tiff
