/*
 * Walks the bytes with common::utf8_step. Validation skips ASCII bytes directly, and conversion
 * copies each valid step and writes U+FFFD for each invalid one.
 */
#include "watch_folder_core/utf8.h"

#include <cstddef>

#include "common/utf8.h"

namespace watch_folder_core {

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // ASCII runs are the common case for file names.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const common::Utf8Step step = common::utf8_step(bytes.substr(i));
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const common::Utf8Step step = common::utf8_step(bytes.substr(i));
    if (step.valid) out.append(bytes.substr(i, step.length));
    else out.append("\xEF\xBF\xBD");
    // An invalid step advances by its own length, so one invalid run costs one replacement
    // character.
    i += step.length;
  }
  return out;
}

}  // namespace watch_folder_core
