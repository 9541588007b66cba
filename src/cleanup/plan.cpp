#include "cleanup/plan.h"

#include "cleanup/unexpected.h"
#include "json/reader.h"
#include "json/scanner.h"

namespace cleanup {

namespace {

using namespace json::failure_text;

constexpr std::string_view kPathsKey = "paths";

// Reads the plan straight from the JSON scanner, deciding on each value as it
// comes, so that the first failure in reading order is the one reported.
class PlanReader {
 public:
  explicit PlanReader(std::string_view text) : sc_(text) {}

  bool read(std::vector<std::string>& paths) {
    sc_.skip_space();
    if (sc_.at_end()) return sc_.fail_at_peek(kEofValue);
    if (sc_.peek() == '{') {
      sc_.advance();
      if (!read_object_form(paths)) return false;
    } else if (sc_.peek() == '[') {
      sc_.advance();
      if (!read_array_form(paths)) return false;
    } else {
      return invalid_type("struct CleanupPlan");
    }
    sc_.skip_space();
    if (!sc_.at_end()) return sc_.fail_at_peek(kTrailingCharacters);
    return true;
  }

  common::JsonPosition failure() const {
    json::ReadError e = sc_.error();
    return common::JsonPosition{std::move(e.message), e.line, e.column};
  }

 private:
  // After '{'.
  bool read_object_form(std::vector<std::string>& paths) {
    bool seen = false;
    for (bool first = true;; first = false) {
      sc_.skip_space();
      if (sc_.at_end()) return sc_.fail_at_peek(kEofObject);
      if (sc_.peek() == '}') break;
      if (!first) {
        if (sc_.peek() != ',') return sc_.fail_at_peek(kExpectedObjectCommaOrEnd);
        sc_.advance();
        sc_.skip_space();
        if (sc_.at_end()) return sc_.fail_at_peek(kEofValue);
        if (sc_.peek() == '}') return sc_.fail_at_peek(kTrailingComma);
      }
      if (sc_.peek() != '"') return sc_.fail_at_peek(kKeyMustBeString);
      sc_.advance();
      std::string key;
      if (!sc_.parse_string(key)) return false;
      // The key decides before its value is looked at.
      if (key != kPathsKey) return fail_in_object("unknown field `" + key + "`, expected `paths`");
      if (seen) return fail_in_object("duplicate field `paths`");
      seen = true;
      sc_.skip_space();
      if (sc_.at_end()) return sc_.fail_at_peek(kEofObject);
      if (sc_.peek() != ':') return sc_.fail_at_peek(kExpectedColon);
      sc_.advance();
      if (!read_paths(paths)) return false;
    }
    if (!seen) return fail_in_object("missing field `paths`");
    sc_.advance();  // the closing brace
    return true;
  }

  // After the top-level '['.
  bool read_array_form(std::vector<std::string>& paths) {
    sc_.skip_space();
    if (sc_.at_end()) return sc_.fail_at_peek(kEofList);
    if (sc_.peek() == ']') {
      sc_.advance();
      return fail_here("invalid length 0, expected struct CleanupPlan with 1 element");
    }
    if (!read_paths(paths)) return false;
    // Only the closing bracket may follow the one element.
    sc_.skip_space();
    if (sc_.at_end()) return sc_.fail_at_peek(kEofList);
    if (sc_.peek() == ']') {
      sc_.advance();
      return true;
    }
    if (sc_.peek() != ',') return sc_.fail_at_peek(kExpectedListCommaOrEnd);
    sc_.advance();
    sc_.skip_space();
    if (!sc_.at_end() && sc_.peek() == ']') return sc_.fail_at_peek(kTrailingComma);
    return sc_.fail_at_peek(kTrailingCharacters);
  }

  // The array of path strings, whitespace before it included.
  bool read_paths(std::vector<std::string>& paths) {
    sc_.skip_space();
    if (sc_.at_end()) return sc_.fail_at_peek(kEofValue);
    if (sc_.peek() != '[') return invalid_type("a sequence");
    sc_.advance();
    for (bool first = true;; first = false) {
      sc_.skip_space();
      if (sc_.at_end()) return sc_.fail_at_peek(kEofList);
      if (sc_.peek() == ']') break;
      if (!first) {
        if (sc_.peek() != ',') return sc_.fail_at_peek(kExpectedListCommaOrEnd);
        sc_.advance();
        sc_.skip_space();
        if (sc_.at_end()) return sc_.fail_at_peek(kEofValue);
        if (sc_.peek() == ']') return sc_.fail_at_peek(kTrailingComma);
      }
      if (sc_.peek() != '"') return invalid_type("path string");
      sc_.advance();
      std::string path;
      if (!sc_.parse_string(path)) return false;
      paths.push_back(std::move(path));
    }
    sc_.advance();  // the closing bracket
    return true;
  }

  // At the first byte of a value of the wrong kind: a scalar is read whole
  // (its own syntax errors come first) and the failure placed just past it; a
  // container is named at its bracket, its content never read.
  bool invalid_type(std::string_view expected) {
    json::BufferedValue found;
    switch (sc_.peek()) {
      case 'n':
        sc_.advance();
        if (!sc_.parse_ident("ull")) return false;
        break;
      case 't':
      case 'f': {
        const bool b = sc_.peek() == 't';
        sc_.advance();
        if (!sc_.parse_ident(b ? "rue" : "alse")) return false;
        found = json::BufferedValue(b);
        break;
      }
      case '"': {
        sc_.advance();
        std::string text;
        if (!sc_.parse_string(text)) return false;
        found = json::BufferedValue(std::move(text));
        break;
      }
      case '[':
        found = json::BufferedValue(json::BufferedArray{});
        break;
      case '{':
        found = json::BufferedValue(json::BufferedObject{});
        break;
      default: {
        if (sc_.peek() != '-' && (sc_.peek() < '0' || sc_.peek() > '9')) return sc_.fail_at_peek(kExpectedValue);
        json::Number number;
        if (!sc_.parse_number(number)) return false;
        std::visit([&](auto v) { found = json::BufferedValue(v); }, number);
      }
    }
    return fail_here("invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected));
  }

  // A failure inside the object: the reader still looks for the object's end,
  // taking the whitespace and a closing brace that comes next.
  bool fail_in_object(std::string message) {
    sc_.skip_space();
    if (!sc_.at_end() && sc_.peek() == '}') sc_.advance();
    return fail_here(std::move(message));
  }

  // Placed after everything read so far.
  bool fail_here(std::string message) {
    // The scanner keeps a view of the message: it lives here, beside it.
    message_ = std::move(message);
    return sc_.fail_after(message_, sc_.offset());
  }

  json::Scanner sc_;
  std::string message_;
};

}  // namespace

common::Result<std::vector<std::string>, common::JsonPosition> parse_plan(std::string_view text) {
  PlanReader reader(text);
  std::vector<std::string> paths;
  if (!reader.read(paths)) return common::Err{reader.failure()};
  return paths;
}

}  // namespace cleanup
