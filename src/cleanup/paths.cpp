#include "cleanup/paths.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace cleanup {

std::optional<common::FatalError> nul_in_path(const std::string& path) {
  if (path.find('\0') == std::string::npos) return std::nullopt;
  return common::FatalError::simple(common::ErrorKind::InvalidInput,
                                    "file name contained an unexpected NUL byte");
}

common::Result<std::string, common::FatalError> canonicalize(const std::string& path) {
  if (auto e = nul_in_path(path)) return common::Err{std::move(*e)};
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return common::Err{common::FatalError::system(errno)};
  return std::string(resolved.get());
}

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the number
// of bytes that form its maximal invalid beginning (at least 1).
size_t utf8_sequence(const std::string& s, size_t i, size_t& bad) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = at(i);
  if (b0 < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    const bool in_range = i + k < s.size() && at(i + k) >= (k == 1 ? lo : 0x80) &&
                          at(i + k) <= (k == 1 ? hi : 0xBF);
    if (!in_range) {
      bad = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

std::string display_path(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence(path, i, bad);
    if (len > 0) {
      out.append(path, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

}  // namespace cleanup
