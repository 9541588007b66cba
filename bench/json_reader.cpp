// Reading speed of the strict JSON reader, in bytes per second, on two 1 MiB
// documents: a mixed one (objects, arrays, numbers, short strings) and a
// request-like one that is mostly one long string with escapes and
// multi-byte characters; and of the one-pass compact reader on the mixed one.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "json/reader.h"
#include "json_read_run.h"
#include "json/value.h"

namespace {

constexpr size_t kDocumentBytes = 1 << 20;

std::string mixed_document() {
  std::string doc = "[";
  for (unsigned i = 0; doc.size() < kDocumentBytes - 200; ++i) {
    if (i > 0) doc += ',';
    doc += "{\"id\":" + std::to_string(i * 7919u) + ",\"name\":\"entry n\\u00b0" + std::to_string(i) +
           " caf\xc3\xa9\",\"size\":" + std::to_string(i * 131u) + ",\"ratio\":" + std::to_string(i) + ".25e-3" +
           ",\"neg\":-" + std::to_string(i) + ",\"tags\":[true,false,null,\"a\\tb\"],\"nested\":{\"x\":[1,2,[3]]}}";
  }
  doc += "]";
  return doc;
}

std::string string_heavy_document() {
  // Like a deliver request: a short envelope around one long text.
  const std::string head = "{\"id\":42,\"method\":\"deliver\",\"session\":3,\"text\":\"";
  const std::string tail = "\"}\n";
  const std::string piece =
      "The quick brown fox jumps over the lazy dog; na\xc3\xafve caf\xc3\xa9 \xe2\x80\x94 "
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80. He said \\\"hello\\\"\\n";
  std::string doc = head;
  while (doc.size() + piece.size() + tail.size() <= kDocumentBytes) doc += piece;
  doc.append(kDocumentBytes - tail.size() - doc.size(), 'x');
  doc += tail;
  return doc;
}

using json_bench::run;

void BM_ReadMixed(benchmark::State& state) {
  static const std::string doc = mixed_document();
  run(state, doc, json::read);
}
BENCHMARK(BM_ReadMixed)->Unit(benchmark::kMillisecond);

void BM_ReadStringHeavy(benchmark::State& state) {
  static const std::string doc = string_heavy_document();
  run(state, doc, json::read);
}
BENCHMARK(BM_ReadStringHeavy)->Unit(benchmark::kMillisecond);

// The one-pass compact form of the backend's reply, on the same document.
void BM_ReadCompactMixed(benchmark::State& state) {
  static const std::string doc = mixed_document();
  run(state, doc, json::read_compact);
}
BENCHMARK(BM_ReadCompactMixed)->Unit(benchmark::kMillisecond);

void BM_WriteMixed(benchmark::State& state) {
  static const json::Value value = json::to_value(*json::read(mixed_document()));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::to_string(value);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteMixed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
