// Events to the page: the name check and the scripts that reach the page's side of the bridge.
#include "shell/events.h"

#include <cstdint>

#include "shell/page_script.h"

namespace orvane::shell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

Error invalid_event_name_error(std::string_view name) {
  return Error{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`: " +
               std::string(name)};
}

std::string script_literal(const nlohmann::json& value) {
  // The page's engine reads JSON as a script expression; U+2028 and U+2029 are legal in both since ES2019.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string event_script(std::string_view name, const nlohmann::json& payload) {
  nlohmann::json event = {{"event", std::string(name)}, {"payload", payload}};
  return std::string(page_event_function) + "?.(" + script_literal(event) + ")";
}

std::string answer_script(std::uint64_t id, bool ok, std::string_view json) {
  return std::string(page_answer_function) + "?.(" + std::to_string(id) + "," + (ok ? "true" : "false") +
         "," + std::string(json.empty() ? "null" : json) + ")";
}

}  // namespace orvane::shell
