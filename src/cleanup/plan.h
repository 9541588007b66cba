#pragma once
// Reading of the cleanup plan file's content.
//
// The plan is an object with the one key "paths" holding an array of path
// strings, or an array whose one element is that array of path strings. It is
// read in one pass, like a streaming struct reader: the first failure met while
// reading wins, whether a syntax error or a value of the wrong shape, and
// nothing after it is looked at. Shape failures carry the messages of such a
// reader ("unknown field `x`, expected `paths`", "invalid type: integer `5`,
// expected a sequence", ...) and are placed where it stands when it gives up:
// just past a scalar of the wrong type, at the bracket of a container of the
// wrong type, past the key and the whitespace after it for an unknown or
// repeated key (and past a closing brace that follows at once), past the
// closing bracket for a missing key or an empty array.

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
