// Events to the page: the name check and the script that hands one event to the page's listeners.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace orvane::shell {

// Event names hold only ASCII letters and digits and "-", "/", ":", "_" ("vpn_connected", "log://log").
bool is_valid_event_name(std::string_view name);

// The error for a name that fails the check.
Error invalid_event_name_error(std::string_view name);

// The script that delivers `payload` to every page listener of `name`. The name must have passed
// is_valid_event_name.
std::string event_script(std::string_view name, const nlohmann::json& payload);

// The body of the page function that delivers one event of the name `event` for each line of `lines` (its
// two arguments: the lines joined by line feeds), in order: many events, one call.
inline constexpr std::string_view event_batch_function =
    "const deliver = window.__ORVANE_EVENT__;"
    "if (deliver) for (const payload of lines.split('\\n')) deliver({event, payload});";

// The script that resolves (ok) or rejects the page's pending call `id` with `json`, a JSON text.
std::string answer_script(std::uint64_t id, bool ok, std::string_view json);

// A JSON value as a script literal. Invalid UTF-8 in strings becomes U+FFFD rather than failing.
std::string script_literal(const nlohmann::json& value);

}  // namespace orvane::shell
