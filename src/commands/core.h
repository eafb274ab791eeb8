// The core program's version: the command "core_version".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::commands {

// Runs the core with the single argument "version" and answers the first version number in what it
// printed on standard output. Fails with "failed to start: " and the system's text, "exit code N", or
// "version not found".
Result<std::string> core_version();

// The leftmost run of digits, a dot, digits, a dot and digits in `text` (each run as long as possible),
// where a digit is any Unicode decimal digit. `text` is UTF-8.
std::optional<std::string> find_version_number(std::string_view text);

}  // namespace orvane::commands
