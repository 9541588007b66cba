#pragma once
// The bridge's output as lines, and the ping lines that tests feed it.
// Responses come in completion order, so tests compare them as a multiset.

#include <gtest/gtest.h>

#include <cstddef>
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

// A ping line with `id`, padded to `total` bytes (newline included when
// there is one); 0 leaves it unpadded.
inline std::string ping(int id, size_t total = 0, bool newline = true) {
  const std::string head = "{\"id\":" + std::to_string(id) + ",\"method\":\"ping\",\"pad\":\"";
  const std::string tail = newline ? "\"}\n" : "\"}";
  const size_t bare = head.size() + tail.size();
  return head + std::string(total > bare ? total - bare : 0, 'a') + tail;
}

// The answer to a ping with `id`, without its newline.
inline std::string pong(int id) { return "{\"id\":" + std::to_string(id) + ",\"result\":{\"protocol\":1}}"; }

}  // namespace testsupport
