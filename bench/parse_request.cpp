// Parsing throughput: parse_request on a 1 MiB "deliver" line that is mostly
// one long string with some escapes and multi-byte characters.

#include <benchmark/benchmark.h>

#include <string>

#include "bridge/request.h"

namespace {

std::string deliver_line() {
  std::string text;
  const std::string chunk = "Dictated words, plain ASCII for the most part; ";
  while (text.size() < 1000000) {
    text += chunk;
    text += "caf\xc3\xa9 \xe2\x82\xac \\\"quoted\\\" tab\\t newline\\n ";
  }
  std::string line = "{\"id\":1,\"method\":\"deliver\",\"session\":3,\"text\":\"" + text + "\"}";
  line.resize(std::min<size_t>(line.size(), 1048575 - 3));
  // Keep the string well-formed after the cut: end it at a safe ASCII point.
  while (!line.empty() && (static_cast<unsigned char>(line.back()) >= 0x80 || line.back() == '\\')) line.pop_back();
  return line + "\"}\n";
}

void BM_ParseDeliverLine(benchmark::State& state) {
  const std::string line = deliver_line();
  if (!bridge::parse_request(line)) state.SkipWithError("line refused");
  for (auto _ : state) {
    auto r = bridge::parse_request(line);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ParseDeliverLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
