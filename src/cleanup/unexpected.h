#pragma once
// How a JSON value of the wrong kind is named in an "invalid type" message:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".

#include <string>

#include "json/reader.h"

namespace cleanup {

std::string describe_unexpected(const json::BufferedValue& value);

// A double written in plain decimal with the fewest digits that read back to
// the same value, never in exponent form, always with a decimal point
// (1e21 is "1000000000000000000000.0", -0 is "-0.0", 1e-7 is "0.0000001").
std::string plain_decimal(double value);

}  // namespace cleanup
