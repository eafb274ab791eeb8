// The updater's install step on Linux: the release file is a Debian package of the program. It is checked
// against what the release promised (name, architecture, exact version, newer than the running program)
// and installed with dpkg; only a program that dpkg installed from the package is updated this way.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/semantic_version.h"

namespace orvane::shell::plugins {

struct DebianPackageFields {
  std::string package;
  std::string version;
  std::string architecture;
};

// The control fields of a .deb file, read by dpkg-deb. Fails with dpkg-deb's own words when the file is
// not a Debian package.
Result<DebianPackageFields> read_debian_package(const std::filesystem::path& file);

// The Debian form of a version: the pre-release's hyphen becomes "~", which sorts before the release as the
// semantic version's pre-release does ("1.0.0-rc.1" -> "1.0.0~rc.1").
std::string debian_version(const config::SemanticVersion& version);

struct ExpectedPackage {
  std::string_view name;
  std::string_view architecture;
  config::SemanticVersion version;  // the release manifest's
  config::SemanticVersion running;
};

// Refuses, with a text that says what differs, a package that is not the promised update.
Result<void> check_update_package(const DebianPackageFields& fields, const ExpectedPackage& expected);

// The system's Debian architecture ("amd64"), as dpkg reports it.
Result<std::string> host_debian_architecture();

// The running program's path when the package `name` installed it (dpkg owns the file); otherwise why not.
Result<std::filesystem::path> packaged_program(std::string_view name);

// Installs the package with dpkg. A failure carries dpkg's output.
Result<void> install_debian_package(const std::filesystem::path& file);

}  // namespace orvane::shell::plugins
