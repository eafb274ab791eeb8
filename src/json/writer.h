// JSON text out: the indented layout of the runtime configuration and the compact form of answers.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvane::json {

// Two spaces per level, members in the tree's (sorted) order, "{}" and "[]" when empty, no line break at
// the end; doubles in the shortest form that reads back to the same value, with ".0" on whole numbers and
// a bare exponent outside 1e-5 to 1e16 ("1.5e-7", "1e16"); NaN and infinity as null.
std::string write_pretty(const nlohmann::json& value);

// The same values with no whitespace at all.
std::string write_compact(const nlohmann::json& value);

}  // namespace orvane::json
