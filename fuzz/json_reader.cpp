// Reads arbitrary bytes; whatever is accepted must write out and read back as
// the same value, and every failure must point inside the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto first = json::read(input);
  if (!first.ok()) {
    const auto [line, column] = json::position_after(input, input.size());
    if (first.error().line < 1 || first.error().line > line) std::abort();
    if (first.error().line == line && first.error().column > column) std::abort();
    return 0;
  }
  if (first->end() > size) std::abort();
  const json::Value value = json::to_value(std::move(*first));
  const std::string written = json::to_string(value);
  auto second = json::read(written);
  if (!second.ok()) std::abort();
  if (json::to_value(std::move(*second)) != value) std::abort();
  return 0;
}
