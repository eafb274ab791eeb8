// Reading, checking and installing the Debian package of an update with dpkg's own tools.
#include "shell/plugins/debian_package.h"

#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

namespace orvane::shell::plugins {
namespace {

// Fixed locations rather than a PATH search: the program runs with administrator rights.
constexpr const char* kDpkg = "/usr/bin/dpkg";
constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";
constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";

// dpkg looks for its helpers (ldconfig, start-stop-daemon) and runs maintainer scripts through PATH; the
// elevated program's own PATH is whatever its launcher left.
const std::vector<std::pair<std::string, std::string>> kDpkgEnvironment = {
    {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}};

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The program's words: standard error, else standard output, else its exit code.
std::string tool_output(const platform::CapturedRun& run) {
  std::string text = trimmed(run.stderr_bytes);
  if (text.empty()) text = trimmed(run.stdout_bytes);
  if (text.empty()) text = "exit code " + std::to_string(run.exit_code);
  return text;
}

Result<platform::CapturedRun> run_tool(const char* program, const std::vector<std::string>& args) {
  auto run = platform::run_and_capture(program, args, kDpkgEnvironment);
  if (!run) return fail(std::string(program) + " could not be started: " + run.error().text);
  return run;
}

}  // namespace

Result<DebianPackageFields> read_debian_package(const std::filesystem::path& file) {
  auto run = run_tool(kDpkgDeb, {"--show", "--showformat=${Package}\n${Version}\n${Architecture}\n",
                                 platform::path_text(file)});
  if (!run) return std::unexpected(run.error());
  if (run->exit_code != 0) return fail("The update is not a Debian package: " + tool_output(*run));
  DebianPackageFields fields;
  std::string_view rest = run->stdout_bytes;
  for (std::string* field : {&fields.package, &fields.version, &fields.architecture}) {
    const std::size_t end = rest.find('\n');
    *field = trimmed(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return fields;
}

std::string debian_version(const config::SemanticVersion& version) {
  std::string text = version.to_string();
  if (!version.pre_release.empty()) {
    // The first hyphen starts the pre-release; the version core has none.
    text[text.find('-')] = '~';
  }
  return text;
}

Result<void> check_update_package(const DebianPackageFields& fields, const ExpectedPackage& expected) {
  const std::string refused = "The update was refused: ";
  if (fields.package != expected.name)
    return fail(refused + "the package is \"" + fields.package + "\", not \"" + std::string(expected.name) +
                "\"");
  if (fields.architecture != expected.architecture)
    return fail(refused + "the package is for the architecture \"" + fields.architecture + "\", not \"" +
                std::string(expected.architecture) + "\"");
  const std::string version = debian_version(expected.version);
  if (fields.version != version)
    return fail(refused + "the package's version is " + fields.version + ", not the release's " + version);
  if (config::compare_precedence(expected.version, expected.running) <= 0)
    return fail(refused + "version " + expected.version.to_string() + " is not newer than the running " +
                expected.running.to_string());
  return {};
}

Result<std::string> host_debian_architecture() {
  auto run = run_tool(kDpkg, {"--print-architecture"});
  if (!run) return std::unexpected(run.error());
  if (run->exit_code != 0) return fail("dpkg --print-architecture failed: " + tool_output(*run));
  return trimmed(run->stdout_bytes);
}

Result<std::filesystem::path> packaged_program(std::string_view name) {
  auto program = platform::running_executable_path();
  if (!program) return fail("the running program's path is unknown: " + program.error().text);
  const std::string path = platform::path_text(*program);
  const std::string not_installed =
      path + " was not installed from the package \"" + std::string(name) + "\"";
  auto run = run_tool(kDpkgQuery, {"--search", path});
  if (!run) return fail(not_installed + ": " + run.error().text);
  if (run->exit_code != 0) return fail(not_installed + " (" + tool_output(*run) + ")");
  // "orvane: /usr/lib/orvane/orvane", or "a, b: path" when several packages share the path.
  const std::string line = trimmed(run->stdout_bytes);
  const std::string owners = line.substr(0, line.rfind(": "));
  for (std::size_t start = 0; start <= owners.size();) {
    std::size_t end = owners.find(", ", start);
    if (end == std::string::npos) end = owners.size();
    if (std::string_view(owners).substr(start, end - start) == name) return *program;
    start = end + 2;
  }
  return fail(not_installed + " (dpkg: " + line + ")");
}

Result<void> install_debian_package(const std::filesystem::path& file) {
  auto run = run_tool(kDpkg, {"--install", platform::path_text(file)});
  if (!run) return std::unexpected(run.error());
  if (run->exit_code != 0) {
    const std::string output = trimmed(run->stdout_bytes + "\n" + run->stderr_bytes);
    return fail("dpkg could not install the update (exit code " + std::to_string(run->exit_code) + "):\n" +
                output);
  }
  return {};
}

}  // namespace orvane::shell::plugins
