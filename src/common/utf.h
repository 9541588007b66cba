#pragma once
// Conversions between UTF-8, UTF-16 and Unicode scalar values.
// Malformed input becomes U+FFFD, one per maximal bad subsequence.

#include <cstddef>
#include <string>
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


std::u32string utf8_to_scalars(std::string_view utf8);
std::string scalars_to_utf8(std::u32string_view scalars);
// Appends the UTF-8 form of one scalar value (a surrogate or a value past
// U+10FFFF becomes U+FFFD).
void utf8_append(std::string& out, char32_t scalar);
std::u16string scalars_to_utf16(std::u32string_view scalars);
std::u32string utf16_to_scalars(std::u16string_view utf16);
// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: every maximal invalid subsequence (the longest start
// of a well-formed sequence, or a single byte that starts none) becomes one
// U+FFFD, as the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);

}  // namespace common
