#include "clipboard/tiff_samples.h"

#include <algorithm>
#include <cstring>

namespace clipboard::tiff {

namespace {

// The stored value of sample `index` of a row of `Bits`-bit samples; 16-bit
// samples are in the machine's byte order once libtiff has read them.
template <int Bits>
uint32_t raw(const uint8_t* row, uint64_t index) {
  if constexpr (Bits == 8) {
    return row[index];
  } else if constexpr (Bits == 16) {
    uint16_t v;
    std::memcpy(&v, row + index * 2, 2);
    return v;
  } else {
    const uint64_t bit = index * Bits;
    return (row[bit / 8] >> (8 - Bits - bit % 8)) & ((1u << Bits) - 1);
  }
}

// A stored value as an 8-bit one: the high byte of 16 bits; 1, 2 and 4 bits
// spread over 0 to 255 (255 is a multiple of each of their maxima).
template <int Bits>
uint8_t scaled(uint32_t v) {
  if constexpr (Bits == 8) {
    return static_cast<uint8_t>(v);
  } else if constexpr (Bits == 16) {
    return static_cast<uint8_t>(v >> 8);
  } else {
    return static_cast<uint8_t>(v * (255 / ((1u << Bits) - 1)));
  }
}

// A 16-bit colour sample premultiplied by 16-bit alpha `a`, divided by it
// again, rounded and held to the range; 0 where alpha is 0.
uint16_t unpremultiply16(uint32_t c, uint32_t a) {
  if (a == 0) return 0;
  return static_cast<uint16_t>(std::min<uint64_t>(65535, (uint64_t{c} * 65535 + a / 2) / a));
}

// One ink's share of the light that black ink leaves.
uint8_t from_ink(uint8_t ink, uint8_t black) { return static_cast<uint8_t>((255 - ink) * (255 - black) / 255); }

template <int Bits>
void convert_bits(const SampleLayout& l, const uint8_t* const* planes, uint64_t count, uint8_t* out) {
  // The clipboard's most common layouts, straight through.
  if constexpr (Bits == 8) {
    if (l.model == ColourModel::kRgb && !l.separate_planes && l.alpha != Alpha::kAssociated && !l.is_signed) {
      const uint8_t* in = planes[0];
      const uint64_t stride = l.samples;
      const bool alpha = l.alpha == Alpha::kUnassociated;
      const uint16_t a = l.alpha_sample;
      for (uint64_t px = 0; px < count; ++px, in += stride, out += 4) {
        out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = alpha ? in[a] : 255;
      }
      return;
    }
  }
  const bool separate = l.separate_planes;
  const uint64_t stride = separate ? 1 : l.samples;
  // A signed sample with its sign bit flipped is the same value shifted up
  // by half the range: the lowest value becomes 0, the highest the top.
  const uint32_t shift = l.is_signed ? 1u << (Bits - 1) : 0;
  const auto sample = [&](uint64_t px, uint16_t s) {
    return (separate ? raw<Bits>(planes[s], px) : raw<Bits>(planes[0], px * stride + s)) ^ shift;
  };
  // Where alpha lies: its own plane, the one after the colour planes, or its
  // place among a pixel's samples.
  const uint16_t alpha_at = separate ? l.colour_samples : l.alpha_sample;
  const bool associated = l.alpha == Alpha::kAssociated;
  for (uint64_t px = 0; px < count; ++px, out += 4) {
    const uint32_t stored_alpha = l.alpha == Alpha::kNone ? 0 : sample(px, alpha_at);
    const uint8_t a = l.alpha == Alpha::kNone ? 255 : scaled<Bits>(stored_alpha);
    // Premultiplied colour samples are divided by their alpha as stored,
    // before any other conversion; 16-bit ones at their own precision, so
    // that a nearly transparent pixel keeps its colour.
    const auto colour = [&](uint16_t s) {
      const uint32_t v = sample(px, s);
      if (!associated) return scaled<Bits>(v);
      if constexpr (Bits == 16) {
        return static_cast<uint8_t>(unpremultiply16(v, stored_alpha) >> 8);
      } else {
        return unpremultiply(scaled<Bits>(v), a);
      }
    };
    switch (l.model) {
      case ColourModel::kGrey: {
        uint8_t g = colour(0);
        if (l.min_is_white) g = static_cast<uint8_t>(255 - g);
        out[0] = out[1] = out[2] = g;
        break;
      }
      case ColourModel::kRgb:
        out[0] = colour(0), out[1] = colour(1), out[2] = colour(2);
        break;
      case ColourModel::kPalette: {
        // An index is no colour: alpha cannot be taken out of it.
        const uint32_t index = sample(px, 0);
        const std::array<uint8_t, 3> entry = index < l.palette.size() ? l.palette[index] : std::array<uint8_t, 3>{};
        out[0] = entry[0], out[1] = entry[1], out[2] = entry[2];
        break;
      }
      case ColourModel::kCmyk: {
        const uint8_t k = colour(3);
        out[0] = from_ink(colour(0), k), out[1] = from_ink(colour(1), k);
        out[2] = from_ink(colour(2), k);
        break;
      }
    }
    out[3] = a;
  }
}

// A colour map's entries as bytes. Old writers stored 8-bit values in the
// 16-bit entries: a map whose entries are all below 256 is read as such, as
// libtiff reads it; any other by the entries' high bytes.
std::vector<std::array<uint8_t, 3>> palette_of(const uint16_t* r, const uint16_t* g, const uint16_t* b, size_t n) {
  bool eight_bit = true;
  for (size_t i = 0; i < n && eight_bit; ++i) eight_bit = r[i] < 256 && g[i] < 256 && b[i] < 256;
  const int shift = eight_bit ? 0 : 8;
  std::vector<std::array<uint8_t, 3>> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = {static_cast<uint8_t>(r[i] >> shift), static_cast<uint8_t>(g[i] >> shift),
              static_cast<uint8_t>(b[i] >> shift)};
  }
  return out;
}

// Codecs that give back the stored samples, strip by strip or row by row.
// (JPEG converts colour only for YCbCr, which is not read here.)
bool plain_codec(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_ZSTD:
    case COMPRESSION_JPEG:
    case COMPRESSION_NEXT:
    case COMPRESSION_THUNDERSCAN:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint8_t unpremultiply(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  return static_cast<uint8_t>(std::min<unsigned>(255, (c * 255u + a / 2u) / a));
}

std::optional<SampleLayout> sample_layout(TIFF* t) {
  uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, format = 0, compression = 0, inkset = 0;
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) {
    // Without the tag, the colour samples say it, as libtiff's conversion
    // takes them: one is grey, three are RGB.
    const int colour = samples - extra_count;
    if (colour != 1 && colour != 3) return std::nullopt;
    photometric = colour == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
  }
  // Untyped samples are read as unsigned, as libtiff reads them.
  const bool is_signed = format == SAMPLEFORMAT_INT;
  if (!(format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID || is_signed) || !plain_codec(compression)) {
    return std::nullopt;
  }
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return std::nullopt;

  SampleLayout l;
  l.bits = bits;
  l.is_signed = is_signed;
  l.samples = samples;
  l.separate_planes = planar == PLANARCONFIG_SEPARATE;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      l.model = ColourModel::kGrey, l.colour_samples = 1;
      l.min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
      break;
    case PHOTOMETRIC_RGB:
      l.model = ColourModel::kRgb, l.colour_samples = 3;
      break;
    case PHOTOMETRIC_PALETTE:
      l.model = ColourModel::kPalette, l.colour_samples = 1;
      break;
    case PHOTOMETRIC_SEPARATED:
      if (!TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset) || inkset != INKSET_CMYK) return std::nullopt;
      l.model = ColourModel::kCmyk, l.colour_samples = 4;
      break;
    default:
      return std::nullopt;
  }
  if (samples < l.colour_samples) return std::nullopt;
  // Alpha is the first extra sample named so. Many writers leave the fourth
  // sample of RGB unnamed, meaning alpha; it is kept as stored, as libtiff
  // keeps it.
  const uint16_t extras = std::min<uint16_t>(samples - l.colour_samples, extra != nullptr ? extra_count : 0);
  for (uint16_t i = 0; i < extras && l.alpha == Alpha::kNone; ++i) {
    if (extra[i] == EXTRASAMPLE_ASSOCALPHA) l.alpha = Alpha::kAssociated;
    if (extra[i] == EXTRASAMPLE_UNASSALPHA) l.alpha = Alpha::kUnassociated;
    l.alpha_sample = static_cast<uint16_t>(l.colour_samples + i);
  }
  const bool unnamed = extras == 0 || extra[0] == EXTRASAMPLE_UNSPECIFIED;
  if (l.alpha == Alpha::kNone && samples > l.colour_samples && unnamed && l.model == ColourModel::kRgb) {
    l.alpha = Alpha::kUnassociated;
    l.alpha_sample = l.colour_samples;
  }
  // Signed samples are read at 8 and 16 bits only. A signed index names no
  // entry, and a signed sample premultiplied by alpha has no agreed meaning.
  if (is_signed && ((bits != 8 && bits != 16) || l.model == ColourModel::kPalette || l.alpha == Alpha::kAssociated)) {
    return std::nullopt;
  }
  if (l.model == ColourModel::kPalette) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) || r == nullptr || g == nullptr || b == nullptr) {
      return std::nullopt;
    }
    l.palette = palette_of(r, g, b, size_t{1} << bits);
  }
  return l;
}

const char* conversion_refusal(TIFF* t) {
  uint16_t format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  // The log codecs turn their own encoding into 8-bit samples for the
  // conversion, whatever format the file gives for its samples.
  switch (compression) {
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24:
    case COMPRESSION_PIXARLOG:
      return nullptr;
    default:
      break;
  }
  switch (format) {
    case SAMPLEFORMAT_INT:
      return "images of signed samples are read only as grey, RGB or CMYK of 8 or 16 bits without premultiplied "
             "alpha";
    case SAMPLEFORMAT_COMPLEXINT:
    case SAMPLEFORMAT_COMPLEXIEEEFP:
      return "images of complex-number samples are not read";
    default:
      return nullptr;  // floating-point samples are refused by the conversion itself
  }
}

void convert_row(const SampleLayout& layout, const uint8_t* const* planes, uint64_t count, uint8_t* out) {
  switch (layout.bits) {
    case 1: return convert_bits<1>(layout, planes, count, out);
    case 2: return convert_bits<2>(layout, planes, count, out);
    case 4: return convert_bits<4>(layout, planes, count, out);
    case 8: return convert_bits<8>(layout, planes, count, out);
    default: return convert_bits<16>(layout, planes, count, out);
  }
}

}  // namespace clipboard::tiff
