// Reading time of documents shaped to hurt a JSON reader, as a hostile backend
// reply or request line could be: each should cost about as much per byte as
// an ordinary document, never the square of its size.
//   - an object of 1M keys in reverse order (the compact form sorts them);
//   - an object of one key repeated 1M times (the last value stays);
//   - 126 nested objects with their keys out of order around a 4 MiB string
//     (each level is put in order once);
//   - a zero written with 512 KiB of zeros and 512 KiB of exponent digits.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/reader.h"
#include "json_read_run.h"

namespace {

std::string reverse_keys() {
  std::string doc = "{";
  char key[32];
  for (int i = 1'000'000; i > 0; --i) {
    std::snprintf(key, sizeof key, "\"k%07d\":%d", i, i);
    if (doc.size() > 1) doc += ',';
    doc += key;
  }
  return doc + "}";
}

std::string same_key() {
  std::string doc = "{";
  for (int i = 0; i < 1'000'000; ++i) {
    if (i > 0) doc += ',';
    doc += "\"samekey\":" + std::to_string(i);
  }
  return doc + "}";
}

std::string deep_unsorted() {
  std::string doc = "\"" + std::string(4 << 20, 'x') + "\"";
  for (int level = 0; level < 126; ++level) doc = "{\"b\":" + doc + ",\"a\":1}";
  return doc;
}

std::string long_zero() { return "0." + std::string(512 * 1024, '0') + "e" + std::string(512 * 1024, '9'); }

using json_bench::run;

void BM_CompactReverseKeys(benchmark::State& state) {
  static const std::string doc = reverse_keys();
  run(state, doc, json::read_compact);
}
BENCHMARK(BM_CompactReverseKeys)->Unit(benchmark::kMillisecond);

void BM_CompactSameKey(benchmark::State& state) {
  static const std::string doc = same_key();
  run(state, doc, json::read_compact);
}
BENCHMARK(BM_CompactSameKey)->Unit(benchmark::kMillisecond);

void BM_CompactDeepUnsorted(benchmark::State& state) {
  static const std::string doc = deep_unsorted();
  run(state, doc, json::read_compact);
}
BENCHMARK(BM_CompactDeepUnsorted)->Unit(benchmark::kMillisecond);

void BM_ReadLongZero(benchmark::State& state) {
  static const std::string doc = long_zero();
  run(state, doc, json::read);
}
BENCHMARK(BM_ReadLongZero)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
