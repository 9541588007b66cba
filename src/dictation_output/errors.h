#pragma once
// Error texts of the dictation output: kind, ":" and message, no space.

#include <string>
#include <string_view>

namespace dictation_output {

inline std::string kind_err(std::string_view kind, std::string_view message) {
  std::string s(kind);
  s += ':';
  s += message;
  return s;
}

}  // namespace dictation_output
