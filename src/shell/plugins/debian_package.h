// The updater's install step on Linux: the release file is a Debian package of the program. It is checked
// against what the release promised (name, architecture, exact version, newer than the running program)
// and installed with dpkg; only a program that dpkg installed from the package is updated this way.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Refuses, with apt's words, a package whose dependencies this system does not meet as it stands: apt's
// simulated installation must install the package `name` and nothing else, and remove nothing.
Result<void> check_package_dependencies(const std::filesystem::path& file, std::string_view name);

// Rebuilds the installed version of the package `name` from dpkg's records (its files, control fields and
// maintainer scripts) as `file`, using `scratch` for the tree, so that it can be installed again.
Result<void> keep_installed_package(std::string_view name, const std::filesystem::path& scratch,
                                    const std::filesystem::path& file);

// Runs a program in a session of its own, its input the null device and its output appended to `output`,
// and waits for it: ending this process (killed outright included) neither kills it nor breaks its output,
// so dpkg always finishes what it started. Answers the exit code (128 + N for signal N).
Result<int> run_apart(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& output);

// Installs the package `name` from `file` with dpkg, which runs apart from this program. Before dpkg
// unpacks anything, the package's dependencies are checked and the installed version is kept; when dpkg
// fails after it began to change the installed package, that version is installed again, so the package
// system is left consistent with one version of the program in place. `file`'s folder must be private: the
// kept version and dpkg's output go there. A failure carries dpkg's output and says what was put back.
Result<void> install_debian_package(const std::filesystem::path& file, std::string_view name);

}  // namespace orvane::shell::plugins
