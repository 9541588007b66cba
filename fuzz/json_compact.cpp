// The one-pass compact reader against reading into a value and writing it out:
// for every input both accept with the same text or fail with the same message
// at the same place.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto compact = json::read_compact(input);
  auto value = json::read(input);
  if (compact.ok() != value.ok()) std::abort();
  if (!value.ok()) {
    const json::ReadError& a = compact.error();
    const json::ReadError& b = value.error();
    if (a.message != b.message || a.line != b.line || a.column != b.column) std::abort();
    return 0;
  }
  if (*compact != json::to_string(json::to_value(std::move(*value)))) std::abort();
  // The compact form reads back as itself.
  auto again = json::read_compact(*compact);
  if (!again.ok() || *again != *compact) std::abort();
  return 0;
}
