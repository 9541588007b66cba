#pragma once
// The timing loop shared by the JSON reader benchmarks.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace json_bench {

// Times `read` (json::read or json::read_compact) on `doc`, which it must accept.
template <class Read>
void run(benchmark::State& state, const std::string& doc, Read read) {
  if (!read(doc).ok()) std::abort();
  for (auto _ : state) {
    auto r = read(doc);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

}  // namespace json_bench
