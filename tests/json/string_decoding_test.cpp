// Strings are scanned in blocks of bytes and decoded into place once they hold
// an escape. These cases put escapes, multi-byte characters and failing bytes
// at every offset around the block edges and check the decoded text (or the
// failure and its column) against a plain piece-by-piece expectation.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/reader.h"

namespace {

struct Piece {
  std::string raw;      // as it stands between the quotes
  std::string decoded;  // what it reads as
};

const std::vector<Piece>& pieces() {
  static const std::vector<Piece> all = {
      {"a", "a"},
      {"plain words ", "plain words "},
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\\\", "\\"},
      {"\\/", "/"},
      {"\\u0041", "A"},
      {"\\u00e9", "\xc3\xa9"},
      {"\\u20AC", "\xe2\x82\xac"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\\u0000", std::string(1, '\0')},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  return all;
}

std::string decoded_text(std::string_view document) {
  auto r = json::read(document);
  if (!r.ok()) return "(failed: " + r.error().message + ")";
  return r.value().as<json::BufferedArray>().at(0).as<std::string>();
}

TEST(JsonStrings, DecodeAcrossBlockEdges) {
  std::mt19937 rng(7);
  for (int round = 0; round < 4000; ++round) {
    std::string raw, expected;
    const int count = static_cast<int>(rng() % 24);
    for (int k = 0; k < count; ++k) {
      const Piece& p = pieces()[rng() % pieces().size()];
      raw += p.raw;
      expected += p.decoded;
    }
    // A run of plain letters first moves everything across the block edges.
    const std::string lead(rng() % 40, 'x');
    const std::string document = "[\"" + lead + raw + "\"]";
    ASSERT_EQ(decoded_text(document), lead + expected) << document;
  }
}

TEST(JsonStrings, FailingBytesAreFoundWhereverTheyStand) {
  // A text with an escape (decoded into place) and one without (only scanned).
  for (const std::string prefix : {"", "\\n"}) {
    for (size_t at = 0; at < 70; ++at) {
      std::string text = prefix + std::string(at, 'y');
      const std::string head = "[\"";
      // A raw control character fails where it stands.
      const std::string control = head + text + "\x01" + "zzzzzzzzzzzzzzzzzzzzzzzz\"]";
      auto r = json::read(control);
      ASSERT_FALSE(r.ok()) << control;
      EXPECT_EQ(r.error().message, "control character (\\u0000-\\u001F) found while parsing a string");
      EXPECT_EQ(r.error().column, head.size() + text.size() + 1) << at;
      // Malformed UTF-8 is reported at the closing quote.
      const std::string malformed = head + text + "\xff" + "zzzzzzzzzzzzzzzzzzzzzzzz\"]";
      r = json::read(malformed);
      ASSERT_FALSE(r.ok()) << at;
      EXPECT_EQ(r.error().message, "invalid unicode code point");
      EXPECT_EQ(r.error().column, malformed.size() - 1) << at;
      // No closing quote at all.
      r = json::read(head + text + "zzzzzzzzzzzzzzzzz");
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, "EOF while parsing a string");
    }
  }
}

}  // namespace
