#pragma once
// Error texts of the dictation output: a kind ("paste", "preflight",
// "clipboard"), a colon and a message, with no space.

#include <string>
#include <string_view>

namespace dictation_output {

inline std::string kind_err(std::string_view kind, std::string_view message) {
  std::string text;
  text.reserve(kind.size() + 1 + message.size());
  text.append(kind).append(":").append(message);
  return text;
}

}  // namespace dictation_output
