// Decoding a 24-megapixel uncompressed TIFF (6000 × 4000) stored upright
// (orientation 1) and stored on its side (orientation 6, rows become
// columns), as RGB and as the clipboard's own RGBA; and the turning step
// alone, through a second buffer and in place. Compare the real times of
// BM_Decode/<layout>/6 and BM_Decode/<layout>/1 (best of the repetitions).

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "clipboard/tiff_codec.h"
#include "clipboard/tiff_orient.h"

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;

// An uncompressed image of `samples` 8-bit samples per pixel (3: RGB, 4: RGBA
// with unassociated alpha) stored with `orientation`, in libtiff's default
// strips.
std::string picture(uint16_t samples, uint16_t orientation) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qdb-bench-tiff-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr) throw std::runtime_error("TIFFOpen");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  if (samples == 4) {
    uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  std::vector<uint8_t> row(uint64_t{kWidth} * samples);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 + y * 13);
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) throw std::runtime_error("TIFFWriteScanline");
  }
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path.c_str());
  return bytes;
}

void BM_Decode(benchmark::State& state) {
  const auto samples = static_cast<uint16_t>(state.range(0));
  const auto orientation = static_cast<uint16_t>(state.range(1));
  const std::string tiff = picture(samples, orientation);
  for (auto _ : state) {
    auto image = clipboard::decode_tiff(tiff);
    if (!image.ok()) {
      state.SkipWithError(image.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(image->bytes.data());
  }
  state.SetLabel(samples == 3 ? "rgb" : "rgba");
}
BENCHMARK(BM_Decode)
    ->ArgNames({"samples", "orientation"})
    ->Args({3, 1})
    ->Args({3, 6})
    ->Args({4, 1})
    ->Args({4, 6})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

void BM_Turn(benchmark::State& state) {
  const auto turning = state.range(0) == 0 ? clipboard::tiff::Turning::kByCopy : clipboard::tiff::Turning::kInPlace;
  clipboard::ImageData image{kWidth, kHeight, std::vector<uint8_t>(uint64_t{kWidth} * kHeight * 4)};
  for (size_t i = 0; i < image.bytes.size(); ++i) image.bytes[i] = static_cast<uint8_t>(i);
  for (auto _ : state) {
    clipboard::tiff::orient(image, ORIENTATION_RIGHTTOP, turning);
    benchmark::DoNotOptimize(image.bytes.data());
  }
  state.SetLabel(state.range(0) == 0 ? "by copy" : "in place");
}
BENCHMARK(BM_Turn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
