// UTF-8 validity and the replacement of maximal invalid subsequences.

#include "common/utf.h"

#include <gtest/gtest.h>


namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, LossyReplacesEachMaximalInvalidSubsequenceOnce) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain /path", "plain /path"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\x80\x80", R + R},                      // lone continuation bytes: one each
      {"\xC0\xAF", R + R},                      // overlong lead byte never starts a sequence
      {"\xE2\x82" "x", R + "x"},                // truncated three-byte sequence: one
      {"\xF0\x9F\x8E", R},                      // truncated at the end: one
      {"\xF0\x9F\x8E" "\xF0\x9F\x8E\xAC", R + "\xF0\x9F\x8E\xAC"},
      {"\xED\xA0\x80", R + R + R},              // surrogate: second byte out of range
      {"\xF4\x90\x80\x80", R + R + R + R},      // above U+10FFFF
      {"\xE0\x80\x80", R + R + R},              // overlong three-byte form
      {"\xF5\x80", R + R},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(common::is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

}  // namespace
