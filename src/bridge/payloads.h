#pragma once
// The payload readers of the twelve methods that carry keys: each checks the
// remaining pairs of the request object against its method's key list (exact
// keys, each once, every required key present, each value in its one accepted
// JSON form) and fills the command, or fails the whole line.

#include <cstddef>
#include <optional>

#include "bridge/request.h"
#include "json/reader.h"

namespace bridge {

// `index` is the variant position (1..13 but 6); `pairs` is every pair of the
// request object but `id` and `method`, in line order.
std::optional<Command> read_payload(size_t index, json::BufferedObject&& pairs);

// Reads an `Origin`: "shortcut" or "tray", or an object with exactly one of
// those keys whose value is null or an empty object.
std::optional<Origin> read_origin(const json::BufferedValue& value);

}  // namespace bridge
