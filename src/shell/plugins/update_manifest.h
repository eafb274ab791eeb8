// The release manifest that the update endpoints serve, and the release it names for this system.
//
// Format (JSON):
//   {"version": "0.12.0",                 semantic version; a leading "v" is allowed
//    "notes": "…",                        optional
//    "pub_date": "2025-09-06T14:03:27Z",  optional
//    "platforms": {"linux-x86_64":   {"url": "https://…", "signature": "…"},
//                  "windows-x86_64": {"url": "https://…", "signature": "…"}}}
// `signature` is the minisign signature file of the release file, as its text or as the base64 of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "config/semantic_version.h"

namespace orvane::shell::plugins {

struct UpdateManifest {
  config::SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  nlohmann::json raw;  // the whole manifest, for the page
};

// The file of one release for one system.
struct ReleaseFile {
  std::string url;
  std::string signature;  // the signature file's text
};

// Reads a manifest's version and descriptions. The releases themselves are read by release_file_for, so
// that a manifest without this system's release can still say that there is nothing newer.
Result<UpdateManifest> parse_update_manifest(std::string_view text);

// The release for `target` (such as "linux-x86_64").
Result<ReleaseFile> release_file_for(const UpdateManifest& manifest, std::string_view target);

// Replaces "{{current_version}}", "{{target}}" and "{{arch}}" in an endpoint address.
std::string expand_endpoint(std::string_view endpoint, std::string_view current_version,
                            std::string_view target, std::string_view arch);

}  // namespace orvane::shell::plugins
