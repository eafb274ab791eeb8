// Per-user folders and the running executable's location.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace orvane::platform {

// The per-user roaming application-data folder (Windows: RoamingAppData; Linux: $XDG_DATA_HOME, by
// default ~/.local/share).
Result<std::filesystem::path> roaming_app_data_dir();

// The per-user local application-data folder (Windows: LocalAppData; Linux: $XDG_STATE_HOME, by default
// ~/.local/state).
Result<std::filesystem::path> local_app_data_dir();

// Full path of the running executable.
Result<std::filesystem::path> running_executable_path();

// A path as UTF-8 text; what is not valid text becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// UTF-8 text as a path (the inverse of path_text for valid text).
std::filesystem::path path_from_text(std::string_view text);

}  // namespace orvane::platform
