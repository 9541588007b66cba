// The one-line rendering of fatal errors.

#include <gtest/gtest.h>

#include <cerrno>

#include "common/fatal_error.h"

namespace {

using common::ErrorKind;
using common::FatalError;

// Each case pairs a constructed error with its exact expected line. Messages have quotes,
// backslashes, newlines and control characters escaped, invalid bytes shown as \xff and NUL as \0.
// Ordinary accented letters are kept. System errors show their errno code, kind and system
// message, and json errors show line and column.
TEST(FatalError, RenderingNamesKindAndMessageOnOneLine) {
  struct Case {
    FatalError error;
    const char* rendered;
  } cases[] = {
      {FatalError::message(ErrorKind::InvalidInput, "Owner PID required"),
       "Custom { kind: InvalidInput, error: \"Owner PID required\" }"},
      {FatalError::message(ErrorKind::Other, "a \"quote\", a \\ and\na line\x1b\x7f caf\xc3\xa9"),
       "Custom { kind: Other, error: \"a \\\"quote\\\", a \\\\ and\\na line\\u{1b}\\u{7f} caf\xc3\xa9\" }"},
      {FatalError::message(ErrorKind::Other, "sep\xe2\x80\xa8" "c1\xc2\x85 bad\xff soft\xc2\xad" + std::string(1, '\0')),
       "Custom { kind: Other, error: \"sep\\u{2028}c1\\u{85} bad\\xff soft\\u{ad}\\0\" }"},
      {FatalError::system(EPIPE), "Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }"},
      {FatalError::system(ENOENT), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
      {FatalError::simple(ErrorKind::WriteZero, "failed to write whole buffer"),
       "Error { kind: WriteZero, message: \"failed to write whole buffer\" }"},
      {FatalError::json(ErrorKind::InvalidData, {"trailing comma", 1, 12}),
       "Custom { kind: InvalidData, error: Error(\"trailing comma\", line: 1, column: 12) }"},
  };
  // EXPECT rather than ASSERT, so that every case is checked even after one fails.
  for (const auto& c : cases) EXPECT_EQ(c.error.render(), c.rendered);
}

}  // namespace
