// Any bytes as a request line: never a crash, a hang or a leak.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = bridge::parse_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (r) {
    // A request always names one of the fourteen methods.
    if (r->command.index() >= std::size(bridge::METHOD_NAMES)) __builtin_trap();
  }
  return 0;
}
