#pragma once
// Reading of the cleanup plan file's content.
//
// The plan is an object with the one key "paths" holding an array of path
// strings, or an array whose one element is that array of path strings. Other
// shapes fail with the messages of a streaming struct reader ("unknown field
// `x`, expected `paths`", "invalid type: integer `5`, expected a sequence",
// ...), placed where such a reader stops: just past a scalar of the wrong type,
// at the bracket of a container of the wrong type, past the key (and the
// whitespace after it) for an unknown or repeated key, past the closing bracket
// for a missing key or an empty array.
//
// The whole text is first read with json::read, so a syntax error anywhere is
// reported even when a streaming reader would have stopped earlier at a value
// of the wrong shape.

#include <string>
#include <string_view>
#include <vector>

#include "common/fatal_error.h"
#include "common/result.h"

namespace cleanup {

// The plan's paths in file order (possibly none), or the reading failure with
// its message, line and column.
common::Result<std::vector<std::string>, common::JsonPosition> parse_plan(std::string_view text);

}  // namespace cleanup
