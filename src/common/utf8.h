#pragma once
// One step of UTF-8 decoding, shared by everything that reads UTF-8 from bytes
// (URLs, file-system names and paths). Pure function; no state.

#include <cstddef>
#include <string_view>

namespace common {

struct Utf8Step {
  bool valid;            // a well-formed sequence (no surrogate, no overlong form, at most U+10FFFF)
  char32_t code_point;   // its code point when valid, else U+FFFD
  size_t length;         // bytes taken: the sequence, or the maximal invalid
                         // subsequence (the longest well-formed start, at least 1)
};

// Decodes the sequence at the start of `bytes`, which must not be empty. An
// invalid one counts as one U+FFFD, as the Unicode standard recommends.
Utf8Step utf8_step(std::string_view bytes);

}  // namespace common
