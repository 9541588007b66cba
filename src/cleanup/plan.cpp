#include "cleanup/plan.h"

#include <optional>

#include "cleanup/unexpected.h"
#include "json/reader.h"

namespace cleanup {

namespace {

using json::BufferedArray;
using json::BufferedObject;
using json::BufferedValue;

constexpr std::string_view kPathsKey = "paths";

// A failure found while interpreting the value: its text and the input offset
// at which a streaming reader would have stood.
struct Failure {
  size_t offset;
  std::string message;
};

size_t skip_whitespace(std::string_view in, size_t i) {
  while (i < in.size() && (in[i] == ' ' || in[i] == '\t' || in[i] == '\n' || in[i] == '\r')) ++i;
  return i;
}

// Offset of the next value after the separator (',' or ':') that follows `i`.
size_t after_separator(std::string_view in, size_t i) {
  return skip_whitespace(in, skip_whitespace(in, i) + 1);
}

// A streaming reader names a scalar of the wrong kind after reading it, and a
// container of the wrong kind as soon as it sees its opening bracket.
Failure invalid_type(const BufferedValue& value, size_t start, std::string_view expected) {
  const bool container = value.is<BufferedArray>() || value.is<BufferedObject>();
  return Failure{container ? start : value.end(),
                 "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected)};
}

// Reads the array of path strings that starts at `start`.
std::optional<Failure> read_paths(std::string_view in, const BufferedValue& value, size_t start,
                                  std::vector<std::string>& paths) {
  if (!value.is<BufferedArray>()) return invalid_type(value, start, "a sequence");
  const BufferedArray& elements = value.as<BufferedArray>();
  size_t element_start = skip_whitespace(in, start + 1);
  for (size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) element_start = after_separator(in, elements[k - 1].end());
    const BufferedValue& element = elements[k];
    if (!element.is<std::string>()) return invalid_type(element, element_start, "path string");
    paths.push_back(element.as<std::string>());
  }
  return std::nullopt;
}

std::optional<Failure> read_object_form(std::string_view in, const BufferedValue& top,
                                        std::vector<std::string>& paths) {
  bool seen = false;
  for (const json::BufferedPair& pair : top.as<BufferedObject>()) {
    // The reader fails on the key itself, having skipped the whitespace after it.
    const size_t after_key = skip_whitespace(in, pair.key_end);
    if (pair.key != kPathsKey)
      return Failure{after_key, "unknown field `" + pair.key + "`, expected `paths`"};
    if (seen) return Failure{after_key, "duplicate field `paths`"};
    seen = true;
    if (auto failure = read_paths(in, pair.value, after_separator(in, pair.key_end), paths))
      return failure;
  }
  // Noticed at the closing brace, which the reader consumes before it reports.
  if (!seen) return Failure{top.end(), "missing field `paths`"};
  return std::nullopt;
}

std::optional<Failure> read_array_form(std::string_view in, const BufferedValue& top, size_t start,
                                       std::vector<std::string>& paths) {
  const BufferedArray& elements = top.as<BufferedArray>();
  if (elements.empty())
    return Failure{top.end(), "invalid length 0, expected struct CleanupPlan with 1 element"};
  if (auto failure = read_paths(in, elements[0], skip_whitespace(in, start + 1), paths)) return failure;
  // The reader expects the closing bracket after the one element and stops at
  // the first byte of whatever follows the comma instead.
  if (elements.size() > 1) return Failure{after_separator(in, elements[0].end()) + 1, "trailing characters"};
  return std::nullopt;
}

}  // namespace

common::Result<std::vector<std::string>, common::JsonPosition> parse_plan(std::string_view text) {
  auto read = json::read(text);
  if (!read.ok()) {
    const json::ReadError& e = read.error();
    return common::Err{common::JsonPosition{e.message, e.line, e.column}};
  }
  const BufferedValue& top = read.value();
  const size_t start = skip_whitespace(text, 0);
  std::vector<std::string> paths;
  std::optional<Failure> failure;
  if (top.is<BufferedObject>()) {
    failure = read_object_form(text, top, paths);
  } else if (top.is<BufferedArray>()) {
    failure = read_array_form(text, top, start, paths);
  } else {
    failure = invalid_type(top, start, "struct CleanupPlan");
  }
  if (failure) {
    const auto [line, column] = json::position_after(text, failure->offset);
    return common::Err{common::JsonPosition{std::move(failure->message), line, column}};
  }
  return paths;
}

}  // namespace cleanup
