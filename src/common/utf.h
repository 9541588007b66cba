#pragma once
// Conversions between UTF-8, UTF-16 and Unicode scalar values.
// Malformed input becomes U+FFFD, one per maximal bad subsequence.

#include <string>
#include <string_view>

namespace common {

std::u32string utf8_to_scalars(std::string_view utf8);
std::string scalars_to_utf8(std::u32string_view scalars);
std::u16string scalars_to_utf16(std::u32string_view scalars);
std::u32string utf16_to_scalars(std::u16string_view utf16);
// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace common
