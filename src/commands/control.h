// Starting, stopping and polling the core: the commands "start_vpn", "stop_vpn" and "status_vpn".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "services/app.h"

namespace orvane::commands {

// The log target of the three commands.
inline constexpr std::string_view control_target = "orvane_app_lib::commands::control";

// Writes the profile's configuration as the runtime configuration and starts the core with it; with
// `logging`, the core's output is copied into the day's core log and the page. Emits "vpn_connected".
// A waiter then watches the core: when it ends by itself, it is reaped and dropped from the slot at
// once, the end is logged and "vpn_disconnected" is emitted with the exit code as its text.
// Only an id that names a file inside "profiles" is read: one holding a path separator, ":" or NUL, or
// equal to "." or "..", fails as an unreadable profile.
Result<void> start_vpn(const App& app, std::string_view profile, bool logging);

// Kills the running core without waiting for it and emits "vpn_disconnected" without text. "Not running" when
// there is none; the slot is empty afterwards in every case.
Result<void> stop_vpn(const App& app);

// Whether the core still runs. A core found ended (before its waiter got to it) is dropped from the slot
// and "vpn_disconnected" is emitted as for a core that ended by itself; the event is sent once per core, by
// whichever comes first. True when the check itself fails.
bool status_vpn(const App& app);

// A path as the log shows it: in double quotes, with backslashes doubled and quotes and control
// characters escaped.
std::string quoted_path_text(std::string_view text);

}  // namespace orvane::commands
