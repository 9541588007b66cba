// The streaming plan reader against the generic JSON reader: a plan it accepts
// is valid JSON with the same paths; a syntax failure it reports is the one the
// generic reader reports, at the same place; any failure lies inside the input
// and never after the generic reader's own failure.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cleanup/plan.h"
#include "json/reader.h"

namespace {

// The path strings of an accepted plan as the generic reader sees them.
std::vector<std::string> paths_of(const json::BufferedValue& top) {
  const json::BufferedValue* list = nullptr;
  if (top.is<json::BufferedObject>()) {
    list = &top.as<json::BufferedObject>().at(0).value;
  } else {
    list = &top.as<json::BufferedArray>().at(0);
  }
  std::vector<std::string> out;
  for (const json::BufferedValue& v : list->as<json::BufferedArray>()) out.push_back(v.as<std::string>());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto plan = cleanup::parse_plan(input);
  auto value = json::read(input);
  if (plan.ok()) {
    if (!value.ok() || paths_of(*value) != *plan) std::abort();
    return 0;
  }
  const common::JsonPosition& e = plan.error();
  // An unknown key is named whole, whatever bytes it holds.
  if (e.message.starts_with("unknown field `") && !e.message.ends_with("`, expected `paths`")) std::abort();
  const auto end = json::position_after(input, input.size());
  if (e.line < 1 || std::make_pair(e.line, e.column) > end) std::abort();
  if (value.ok()) return 0;
  const json::ReadError& r = value.error();
  if (std::make_pair(e.line, e.column) > std::make_pair(r.line, r.column)) std::abort();
  // The plan's own failures (a value of the wrong shape, and "trailing
  // characters" for a second element of the array form) have no counterpart.
  const bool shape = e.message.find("invalid type") == 0 || e.message.find("invalid length") == 0 ||
                     e.message.find("field `") != std::string::npos || e.message == "trailing characters";
  if (!shape && (e.message != r.message || e.line != r.line || e.column != r.column)) std::abort();
  return 0;
}
