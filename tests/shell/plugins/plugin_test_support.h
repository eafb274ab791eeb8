// Shared pieces of the plugin tests: signing with the real minisign, beside the general test helpers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "../../support/files.h"
#include "../../support/temp_dir.h"

namespace orvane::test {

// The shared test helpers, under the names the plugin tests use.
using orvane::testing::read_bytes;
using orvane::testing::TempDir;
using orvane::testing::write_bytes;

// True when the minisign program can be run.
bool have_minisign();

// A key pair made by minisign without a password: "<name>.pub" and "<name>.key" in `dir`.
struct MinisignKeys {
  std::filesystem::path public_key;
  std::filesystem::path secret_key;
};
std::optional<MinisignKeys> make_minisign_keys(const std::filesystem::path& dir, const std::string& name);

// Signs `file` with minisign (legacy: the "Ed" form over the file itself; otherwise the default prehashed
// "ED" form) and answers the signature file's text.
std::optional<std::string> minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                                         bool legacy = false);

// True when dpkg-deb can be run (every Debian system has it).
bool have_dpkg_deb();

// A real Debian package made by dpkg-deb in `dir`: the given control fields (and any `extra_control` lines),
// and an incompressible payload of `payload_size` bytes stored uncompressed, so that the file is at least
// that large.
std::optional<std::filesystem::path> make_deb(const std::filesystem::path& dir, const std::string& package,
                                              const std::string& version, const std::string& architecture,
                                              std::size_t payload_size = 1000,
                                              const std::string& extra_control = "");

}  // namespace orvane::test
