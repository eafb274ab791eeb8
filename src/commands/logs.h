// The page's own log lines ("info", "warn", "error") and the logs directory ("logs_dir").
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "services/app.h"

namespace orvane::commands {

// The target of the page's records in the application log.
inline constexpr std::string_view logs_target = "orvane_app_lib::commands::logs";

// One record with the page's text unchanged (the page sends its own "[info][fe] " prefix). Never fail.
Result<void> info(std::string_view message);
Result<void> warn(std::string_view message);
Result<void> error(std::string_view message);

// The data directory's "logs" (created when missing) as text; what is not valid text becomes U+FFFD.
Result<std::string> logs_dir(const App& app);

}  // namespace orvane::commands
