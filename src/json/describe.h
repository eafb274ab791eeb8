// Descriptions of JSON values for "invalid type" errors, in the reader's own wording.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::json {

// What was found, as a type error names it: null, boolean `true`, integer `5`, floating point `1.5`,
// string "a\nb", sequence, map.
std::string describe_found(const nlohmann::json& found);

// "invalid type: {found}, expected {expected}", with no position: the value was already parsed.
std::string invalid_type_text(const nlohmann::json& found, std::string_view expected);

}  // namespace orvane::json
