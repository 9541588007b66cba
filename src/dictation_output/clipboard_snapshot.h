#pragma once
// The user's clipboard content as the dictation output saves it before it
// stages dictated text, so that it can put it back afterwards. A snapshot
// is a plain value: copying it copies every text, path and pixel.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "clipboard/image.h"

namespace dictation_output {

struct ClipboardSnapshot {
  struct Text {
    std::string text;  // may be empty
  };
  struct Html {
    std::string html;                     // may be empty
    std::optional<std::string> alt_text;  // the plain text read with it, if it could be read
  };
  struct Files {
    std::vector<std::string> paths;  // at least one
  };
  struct Image {
    clipboard::ImageData image;  // RGBA, not premultiplied
  };
  struct Empty {};  // nothing readable; restoring it does nothing

  std::variant<Text, Html, Files, Image, Empty> content = Empty{};
};

}  // namespace dictation_output
