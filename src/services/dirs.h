// The application data directory and the paths derived from it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "services/app.h"

namespace orvane::services {

// The application identifier: the name of the per-user folders that hold the program's files.
inline constexpr std::string_view app_identifier = "com.orvane.application";

// The default resolvers that the window shell installs. The data directory is the per-user roaming folder
// joined with the identifier; the application log's directory is the per-user local folder joined with the
// identifier and "logs". Nothing is created here.
Result<std::filesystem::path> resolve_app_data_dir();
Result<std::filesystem::path> resolve_app_log_dir();

// The data directory, through the application handle's resolver. Each path below is computed afresh on
// every call and nothing is created by computing it.
Result<std::filesystem::path> app_dir(const App& app);

// "orvane_config.json" in the data directory: the runtime configuration of the core.
Result<std::filesystem::path> config_file_path(const App& app);

// "profiles/{profile}.json" in the data directory. The id comes from the page, so one that could lead the
// path out of "profiles" (holding "/", "\", ":" or a NUL) is refused with "Invalid profile id: {profile}".
Result<std::filesystem::path> profile_path(const App& app, std::string_view profile);

// "logs" in the data directory (the daily core logs), created with its missing parents on every call.
// Fails with "Failed to create logs directory: " and the system's error text.
Result<std::filesystem::path> get_logs_dir(const App& app);

}  // namespace orvane::services
