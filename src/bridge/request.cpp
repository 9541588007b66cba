#include "bridge/request.h"

#include "bridge/payloads.h"
#include "json/reader.h"

namespace bridge {

namespace {

// The variant that a method tag's value selects: a method name, or a position.
std::optional<size_t> method_index(const json::BufferedValue& tag) {
  if (tag.is<std::string>()) {
    const auto& name = tag.as<std::string>();
    for (size_t i = 0; i < std::size(METHOD_NAMES); ++i) {
      if (METHOD_NAMES[i] == name) return i;
    }
    return std::nullopt;
  }
  if (tag.is<uint64_t>() && tag.as<uint64_t>() < std::size(METHOD_NAMES)) return tag.as<uint64_t>();
  return std::nullopt;
}

}  // namespace

std::optional<Request> parse_request(std::string_view line) {
  // The whole line is one JSON value under the general reading rules: a
  // failure anywhere, even inside a pair that the method would ignore, fails it.
  auto parsed = json::read(line);
  if (!parsed.ok() || !parsed->is<json::BufferedObject>()) return std::nullopt;
  auto& object = parsed->as<json::BufferedObject>();

  std::optional<uint64_t> id;
  std::optional<size_t> method;
  json::BufferedObject rest;
  rest.reserve(object.size());
  for (auto& pair : object) {
    if (pair.key == "id") {
      if (id || !pair.value.is<uint64_t>()) return std::nullopt;
      id = pair.value.as<uint64_t>();
    } else if (pair.key == "method") {
      if (method) return std::nullopt;
      method = method_index(pair.value);
      if (!method) return std::nullopt;
    } else {
      rest.push_back(std::move(pair));
    }
  }
  if (!id || !method) return std::nullopt;

  // Ping and PrimeTray ignore whatever else the object holds.
  if (*method == 0) return Request{*id, cmd::Ping{}};
  if (*method == 6) return Request{*id, cmd::PrimeTray{}};
  auto command = read_payload(*method, std::move(rest));
  if (!command) return std::nullopt;
  return Request{*id, std::move(*command)};
}

}  // namespace bridge
