// Parsing throughput: parse_request on a 1 MiB "deliver" line that is mostly
// one long string with some escapes and multi-byte characters.

#include <benchmark/benchmark.h>

#include <string>

#include "bridge/request.h"

namespace {

std::string deliver_line() {
  const std::string head = "{\"id\":1,\"method\":\"deliver\",\"session\":3,\"text\":\"";
  const std::string tail = "\"}\n";
  const std::string plain = "Dictated words, plain ASCII for the most part; ";
  const std::string special = "caf\xc3\xa9 \xe2\x82\xac \\\"quoted\\\" tab\\t newline\\n ";
  std::string text;
  // Whole pieces only, so that no escape or character is cut; the line ends
  // just under the 1 MiB limit.
  while (head.size() + text.size() + plain.size() + special.size() + tail.size() <= 1048576) {
    text += plain;
    text += special;
  }
  return head + text + tail;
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
