// Shared pieces of the plugin tests.
#include "plugin_test_support.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-plugins-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_whole(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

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
  return read_whole(signature);
}

}  // namespace orvane::test
