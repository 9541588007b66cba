// The JSONTestSuite parsing corpus: y_ files must be accepted, n_ files
// refused, and the implementation-defined i_ files go the way listed here;
// the compact reader must agree on every one of them.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "json/reader.h"
#include "json/value.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// Sentinel outcome for an accepted file; the loop and the table below both use this exact text, so
// accepted and refused cases can be compared as one string.
constexpr const char* kAccepted = "(accepted)";

// Expected outcome of every implementation-defined case: accepted, or the
// failure text.
const std::map<std::string, std::string>& implementation_defined() {
  // Built once on first call and shared by the loop and the final count check. Every i_ file found
  // in the corpus directory must have an entry here.
  static const std::map<std::string, std::string> cases = {
      {"i_number_double_huge_neg_exp.json", kAccepted},  // underflows to zero
      {"i_number_real_underflow.json", kAccepted},
      {"i_number_too_big_neg_int.json", kAccepted},  // a double
      {"i_number_too_big_pos_int.json", kAccepted},
      {"i_number_very_big_negative_int.json", kAccepted},
      {"i_number_huge_exp.json", "number out of range"},
      {"i_number_neg_int_huge_exp.json", "number out of range"},
      {"i_number_pos_double_huge_exp.json", "number out of range"},
      {"i_number_real_neg_overflow.json", "number out of range"},
      {"i_number_real_pos_overflow.json", "number out of range"},
      {"i_object_key_lone_2nd_surrogate.json", "lone leading surrogate in hex escape"},
      {"i_string_1st_surrogate_but_2nd_missing.json", "unexpected end of hex escape"},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", "lone leading surrogate in hex escape"},
      {"i_string_UTF-16LE_with_BOM.json", "expected value"},
      {"i_string_UTF-8_invalid_sequence.json", "invalid unicode code point"},
      {"i_string_UTF8_surrogate_U+D800.json", "invalid unicode code point"},
      {"i_string_incomplete_surrogate_and_escape_valid.json", "unexpected end of hex escape"},
      {"i_string_incomplete_surrogate_pair.json", "lone leading surrogate in hex escape"},
      {"i_string_incomplete_surrogates_escape_valid.json", "lone leading surrogate in hex escape"},
      {"i_string_invalid_lonely_surrogate.json", "unexpected end of hex escape"},
      {"i_string_invalid_surrogate.json", "unexpected end of hex escape"},
      {"i_string_invalid_utf-8.json", "invalid unicode code point"},
      {"i_string_inverted_surrogates_U+1D11E.json", "lone leading surrogate in hex escape"},
      {"i_string_iso_latin_1.json", "invalid unicode code point"},
      {"i_string_lone_second_surrogate.json", "lone leading surrogate in hex escape"},
      {"i_string_lone_utf8_continuation_byte.json", "invalid unicode code point"},
      {"i_string_not_in_unicode_range.json", "invalid unicode code point"},
      {"i_string_overlong_sequence_2_bytes.json", "invalid unicode code point"},
      {"i_string_overlong_sequence_6_bytes.json", "invalid unicode code point"},
      {"i_string_overlong_sequence_6_bytes_null.json", "invalid unicode code point"},
      {"i_string_truncated-utf-8.json", "invalid unicode code point"},
      {"i_string_utf16BE_no_BOM.json", "expected value"},
      {"i_string_utf16LE_no_BOM.json", "expected value"},
      {"i_structure_500_nested_arrays.json", "recursion limit exceeded"},
      {"i_structure_UTF-8_BOM_empty_object.json", "expected value"},
  };
  return cases;
}

// Walks the whole corpus directory once and checks json::read against each file's prefix. It then
// checks that json::read_compact gives the same result as reading into a value and writing it out.
TEST(JsonTestSuite, EveryParsingCase) {
  const fs::path dir = fs::path(testsupport::test_data_dir()) / "JSONTestSuite/test_parsing";
  // Stops here if the corpus is not installed; otherwise an empty or missing directory would only
  // show up as the low counts below.
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  int accepted = 0, refused = 0, implementation = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string input = testsupport::read_file(entry.path());
    auto r = json::read(input);
    // One string for either result, so an i_ expectation can be a failure message or kAccepted and
    // still be checked with a single EXPECT_EQ.
    const std::string outcome = r.ok() ? kAccepted : r.error().message;
    // The first letter of the file name picks the rule: y must pass, n must fail, i must match the
    // table.
    switch (name[0]) {
      case 'y':
        EXPECT_TRUE(r.ok()) << name << ": " << outcome;
        ++accepted;
        break;
      case 'n':
        EXPECT_FALSE(r.ok()) << name;
        ++refused;
        break;
      // Braces scope `expected` and `it` to this case label.
      case 'i': {
        const auto& expected = implementation_defined();
        auto it = expected.find(name);
        // ASSERT rather than EXPECT, so an i_ file with no entry in the table ends the test before
        // `it->second` is read from end().
        ASSERT_NE(it, expected.end()) << "no expectation listed for " << name;
        EXPECT_EQ(outcome, it->second) << name;
        ++implementation;
        break;
      }
      default:
        ADD_FAILURE() << "unexpected file " << name;
    }
    // A refused input always has a position inside it.
    if (!r.ok()) {
      EXPECT_GE(r.error().line, 1u) << name;
    }
    // The one-pass compact reader agrees with reading into a value and
    // writing it out: the same text, or the same failure at the same place.
    auto compact = json::read_compact(input);
    // ASSERT because the branches below dereference `compact` or read its error, and that is only
    // meaningful when both readers agree on success.
    ASSERT_EQ(compact.ok(), r.ok()) << name;
    if (r.ok()) {
      // `r` is moved into the value here; it is not used again in this iteration.
      EXPECT_EQ(*compact, json::to_string(json::to_value(std::move(*r)))) << name;
    } else {
      EXPECT_EQ(compact.error().message, r.error().message) << name;
      EXPECT_EQ(compact.error().line, r.error().line) << name;
      EXPECT_EQ(compact.error().column, r.error().column) << name;
    }
  }
  // Lower bounds guard against a directory that holds only part of the corpus.
  EXPECT_GT(accepted, 90);
  EXPECT_GT(refused, 180);
  // Directory file names are unique, and each i_ file had to be found in the table. So equal
  // counts mean every table entry was matched by exactly one file, and no entry is stale.
  EXPECT_EQ(implementation, static_cast<int>(implementation_defined().size()));
}

}  // namespace
