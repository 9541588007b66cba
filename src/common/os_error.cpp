#include "common/os_error.h"

#include <string.h>

namespace common {

std::string os_error_description(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return text ? std::string(text) : std::string("Unknown error");
}

std::string os_error_text(int code) {
  return os_error_description(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace common
