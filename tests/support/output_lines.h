#pragma once
// The bridge's output as lines. Responses come in completion order, so tests
// compare them as a multiset.

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace testsupport {

// The newline-ended lines of `text`; output that ends inside a line fails the
// test.
inline std::multiset<std::string> lines_of(const std::string& text) {
  std::multiset<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.insert(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "output ends inside a line";
  return out;
}

}  // namespace testsupport
