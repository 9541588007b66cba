#pragma once
// UTF-8 checks for names and paths that come from the file system as bytes.

#include <string>
#include <string_view>

namespace watch_folder_core {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: every maximal invalid subsequence (the longest start
// of a well-formed sequence, or a single byte that starts none) becomes one
// U+FFFD, as the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);

}  // namespace watch_folder_core
