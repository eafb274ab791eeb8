// The script placed in the page before its own scripts run: the transport of the page's host module, the
// OS values fixed at load, and the interception of links that belong in the browser.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::shell {

// The page's transport: a function ({cmd, args}) → Promise, installed by the bridge script.
inline constexpr std::string_view page_transport_function = "window.__ORVANE_IPC__";
// Settles one pending call of the transport: (id, ok, value).
inline constexpr std::string_view page_answer_function = "window.__ORVANE_IPC__.__answer";
// Installed by the page's host module; takes one event {event, payload}.
inline constexpr std::string_view page_event_function = "window.__ORVANE_EVENT__";

// The name of the script message handler the transport posts its calls to.
inline constexpr std::string_view message_handler_name = "orvane";

// The bridge script with the OS values ({type, platform, ...}) built in as window.__ORVANE_OS__.
std::string page_bridge_script(const nlohmann::json& os_values);

}  // namespace orvane::shell
