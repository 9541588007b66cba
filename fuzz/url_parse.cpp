// Fuzz target: the URL parser on arbitrary bytes, alone and against a base;
// a parsed URL must parse again to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const url::Url base = url::parse("https://user:pw@example.com:8443/a/b?q#f").value();
  for (const url::Url* b : {static_cast<const url::Url*>(nullptr), &base}) {
    auto u = url::parse(input, b);
    if (!u) continue;
    std::string href = u->href();
    auto again = url::parse(href);
    if (!again || again->href() != href) std::abort();
  }
  return 0;
}
