// The native reader of profile files: a name and the core configuration, from an object or a pair.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace orvane::json {

// What the native side keeps of a profile file. Other members (`login`, `host`, …) have no place here.
struct ProfileFile {
  std::string name;
  nlohmann::json config;
};

// Reads the whole text of a profile file: {"name": "…", "config": …} in any member order, or
// ["…", config]. Errors carry the reader's texts with " at line L column C"; text that isn't UTF-8 fails
// with "stream did not contain valid UTF-8".
Result<ProfileFile> parse_profile_json(std::string_view text);

}  // namespace orvane::json
