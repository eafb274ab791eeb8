// Shared pieces of the plugin tests.
#include "plugin_test_support.h"

#include <sys/wait.h>

#include <cstdlib>

namespace orvane::test {
namespace {

// Runs a command line of our own making (every path in it is one of our temporary files).
bool run(const std::string& command) {
  // Stdin, stdout and stderr are redirected so the tools cannot wait for input or clutter the test
  // output; -1 means no shell could be started, and an exit by signal counts as failure.
  const int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Single quotes make the shell pass each temporary path as one argument, spaces included.
std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace

bool have_minisign() {
  // Succeeds only when the minisign program is on the PATH and runs cleanly.
  return run("minisign -v");
}

std::optional<MinisignKeys> make_minisign_keys(const std::filesystem::path& dir, const std::string& name) {
  MinisignKeys keys{dir / (name + ".pub"), dir / (name + ".key")};
  // -G makes a key pair and -W leaves the secret key without a password, so nothing waits for
  // input.
  if (!run("minisign -G -W -p " + quoted(keys.public_key) + " -s " + quoted(keys.secret_key)))
    return std::nullopt;
  return keys;
}

std::optional<std::string> minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                                         bool legacy) {
  std::filesystem::path signature = file;
  signature += ".minisig";
  // -l makes a legacy signature; without it minisign signs a hash of the file.
  if (!run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " + quoted(keys.secret_key) + " -m " +
           quoted(file) + " -x " + quoted(signature)))
    return std::nullopt;
  return read_bytes(signature);
}

bool have_dpkg_deb() {
  return run("dpkg-deb --version");
}

std::optional<std::filesystem::path> make_deb(const std::filesystem::path& dir, const std::string& package,
                                              const std::string& version, const std::string& architecture,
                                              std::size_t payload_size, const std::string& extra_control) {
  const std::filesystem::path root = dir / (package + "_" + version + "_" + architecture);
  std::filesystem::create_directories(root / "DEBIAN");
  std::filesystem::create_directories(root / "usr/share" / package);
  // extra_control goes just before Description, so any lines it adds must end in their own
  // newline.
  write_bytes(root / "DEBIAN/control", "Package: " + package + "\nVersion: " + version + "\nArchitecture: " +
                                           architecture + "\nMaintainer: Tests <tests@example.invalid>\n" +
                                           extra_control + "Description: test package\n");
  std::string payload(payload_size, '\0');
  // A 32-bit xorshift generator from a fixed start state gives the same payload on every run.
  std::uint32_t state = 2463534242u;
  for (char& c : payload) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Only the low 8 bits of each state are kept as the byte.
    c = static_cast<char>(state);
  }
  write_bytes(root / "usr/share" / package / "payload", payload);
  std::filesystem::path deb = root;
  deb += ".deb";
  // -Znone leaves the package uncompressed, so its size follows payload_size, and
  // --root-owner-group marks the files as owned by root.
  if (!run("dpkg-deb --root-owner-group -Znone --build " + quoted(root) + " " + quoted(deb)))
    return std::nullopt;
  return deb;
}

}  // namespace orvane::test
