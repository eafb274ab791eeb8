// Shared pieces of the plugin tests.
#include "plugin_test_support.h"

#include <sys/wait.h>

#include <cstdlib>

namespace orvane::test {
namespace {

// Runs a command line of our own making (every path in it is one of our temporary files).
bool run(const std::string& command) {
  const int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace

bool have_minisign() {
  return run("minisign -v");
}

std::optional<MinisignKeys> make_minisign_keys(const std::filesystem::path& dir, const std::string& name) {
  MinisignKeys keys{dir / (name + ".pub"), dir / (name + ".key")};
  if (!run("minisign -G -W -p " + quoted(keys.public_key) + " -s " + quoted(keys.secret_key)))
    return std::nullopt;
  return keys;
}

std::optional<std::string> minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                                         bool legacy) {
  std::filesystem::path signature = file;
  signature += ".minisig";
  if (!run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " + quoted(keys.secret_key) + " -m " +
           quoted(file) + " -x " + quoted(signature)))
    return std::nullopt;
  return read_bytes(signature);
}

}  // namespace orvane::test
