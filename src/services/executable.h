// Where the external core program lives: "bin/orvane_core" beside the application's own executable.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace orvane::services {

// The core's file name, with the platform's executable suffix.
std::string core_executable_name();

// The full path of the core executable: the running executable's directory, then "bin", then the core's
// file name. Its existence isn't tested. Logs "path to core executable file: " and the path at info level
// on every call. Fails only when the platform can't tell the running executable's path.
Result<std::filesystem::path> core_executable_path();

}  // namespace orvane::services
