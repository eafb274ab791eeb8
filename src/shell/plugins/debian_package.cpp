// Reading, checking and installing the Debian package of an update with dpkg's own tools.
#include "shell/plugins/debian_package.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace orvane::shell::plugins {
namespace {

// Fixed locations rather than a PATH search: the program runs with administrator rights.
constexpr const char* kDpkg = "/usr/bin/dpkg";
constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";
constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";
constexpr const char* kAptGet = "/usr/bin/apt-get";

// dpkg looks for its helpers (ldconfig, start-stop-daemon) and runs maintainer scripts through PATH; the
// elevated program's own PATH is whatever its launcher left. Nobody is there to answer a question, and
// the tools' words are read (and logged) in one language.
const std::vector<std::pair<std::string, std::string>> kDpkgEnvironment = {
    {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
    {"DEBIAN_FRONTEND", "noninteractive"},
    {"LC_ALL", "C"}};

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Takes the first line off `rest` and answers it without its "\n".
std::string_view take_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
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
  const platform::CapturedRun run =
      TRY(run_tool(kDpkgDeb, {"--show", "--showformat=${Package}\n${Version}\n${Architecture}\n",
                              platform::path_text(file)}));
  if (run.exit_code != 0) return fail("The update is not a Debian package: " + tool_output(run));
  DebianPackageFields fields;
  std::string_view rest = run.stdout_bytes;
  for (std::string* field : {&fields.package, &fields.version, &fields.architecture}) {
    *field = trimmed(take_line(rest));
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
  const platform::CapturedRun run = TRY(run_tool(kDpkg, {"--print-architecture"}));
  if (run.exit_code != 0) return fail("dpkg --print-architecture failed: " + tool_output(run));
  return trimmed(run.stdout_bytes);
}

Result<std::filesystem::path> packaged_program(std::string_view name) {
  auto program = platform::running_executable_path();
  if (!program) return fail("the running program's path is unknown: " + program.error().text);
  std::string path = platform::path_text(*program);
  // dpkg replaces the file rather than writing into it: once an update (or the return to the installed
  // version after a failed one) has put a new file there, the kernel names the running image as deleted.
  // The package's program is the file at that path now.
  constexpr std::string_view replaced = " (deleted)";
  if (path.ends_with(replaced)) path.erase(path.size() - replaced.size());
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
    if (std::string_view(owners).substr(start, end - start) == name) return std::filesystem::path(path);
    start = end + 2;
  }
  return fail(not_installed + " (dpkg: " + line + ")");
}

Result<void> check_package_dependencies(const std::filesystem::path& file, std::string_view name) {
  const std::string refused = "The update was refused: ";
  // apt reads the package itself and weighs it against what is installed, without changing anything.
  const platform::CapturedRun run =
      TRY(run_tool(kAptGet, {"--simulate", "--quiet", "--no-install-recommends", "install",
                             platform::path_text(std::filesystem::absolute(file))}));
  if (run.exit_code != 0) {
    // apt explains unmet dependencies on standard output, under a heading; its error line follows.
    std::string reason = run.stdout_bytes;
    if (const auto heading = reason.find("The following packages have unmet dependencies");
        heading != std::string::npos)
      reason = reason.substr(heading);
    return fail(refused + "its dependencies are not met on this system:\n" +
                trimmed(reason + "\n" + run.stderr_bytes));
  }
  // "Inst orvane [0.11.0] (0.12.0 local-deb [amd64])", "Remv other [1.0]": anything but our own package
  // means that apt would first fetch or remove other packages, which dpkg alone can't do.
  std::string others;
  std::string_view rest = run.stdout_bytes;
  while (!rest.empty()) {
    const std::string_view line = take_line(rest);
    if (!line.starts_with("Inst ") && !line.starts_with("Remv ")) continue;
    const std::string_view package = line.substr(5, line.find(' ', 5) - 5);
    if (line.starts_with("Inst ") && package == name) continue;
    others += std::string(others.empty() ? "" : ", ") + (line.starts_with("Inst ") ? "install " : "remove ") +
              std::string(package);
  }
  if (!others.empty())
    return fail(refused + "its dependencies are not met on this system: it needs " + others);
  return {};
}

namespace {

// The control stanza of an installed package as dpkg-query prints it, less the fields that describe its
// installation rather than the package.
std::string control_of_installed(std::string_view status) {
  std::string control;
  bool skipping = false;
  std::string_view rest = status;
  while (!rest.empty()) {
    const std::string_view line = take_line(rest);
    if (line.empty()) continue;
    // A continuation line belongs to the field above it.
    if (line.front() != ' ' && line.front() != '\t')
      skipping = line.starts_with("Status:") || line.starts_with("Conffiles:") ||
                 line.starts_with("Config-Version:");
    if (!skipping) control += std::string(line) + "\n";
  }
  return control;
}

Result<void> copy_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(from, error);
  if (error) return fail(platform::path_text(from) + ": " + error.message());
  if (std::filesystem::is_directory(status)) {
    std::filesystem::create_directories(to, error);
    if (!error) std::filesystem::permissions(to, status.permissions(), error);
  } else {
    std::filesystem::create_directories(to.parent_path(), error);
    if (!error) std::filesystem::copy(from, to, std::filesystem::copy_options::copy_symlinks, error);
  }
  if (error) return fail(platform::path_text(from) + ": " + error.message());
  return {};
}

}  // namespace

Result<void> keep_installed_package(std::string_view name, const std::filesystem::path& scratch,
                                    const std::filesystem::path& file) {
  const std::string failed = "the installed version could not be kept: ";
  const platform::CapturedRun status = TRY(run_tool(kDpkgQuery, {"--status", std::string(name)}));
  if (status.exit_code != 0) return fail(failed + tool_output(status));
  if (status.stdout_bytes.find("\nStatus: install ok installed\n") == std::string::npos)
    return fail(failed + "dpkg has unfinished work on the package " + std::string(name) +
                "; run dpkg --configure --pending");
  const platform::CapturedRun listed = TRY(run_tool(kDpkgQuery, {"--listfiles", std::string(name)}));
  if (listed.exit_code != 0) return fail(failed + tool_output(listed));

  const std::filesystem::path tree = scratch / "tree";
  std::string_view rest = listed.stdout_bytes;
  while (!rest.empty()) {
    const std::string_view line = take_line(rest);
    // Diversion notes and the like don't name a file of the package.
    if (!line.starts_with("/") || line == "/.") continue;
    if (auto copied =
            copy_entry(std::filesystem::path(line), tree / std::filesystem::path(line).relative_path());
        !copied)
      return fail(failed + copied.error().text);
  }
  const std::filesystem::path control_dir = tree / "DEBIAN";
  std::error_code error;
  std::filesystem::create_directories(control_dir, error);
  if (error) return fail(failed + error.message());
  if (auto written = platform::write_file(control_dir / "control", control_of_installed(status.stdout_bytes));
      !written)
    return fail(failed + written.error().text);
  // The maintainer scripts and dpkg's lists that the package brought, where dpkg says it keeps them
  // ("/…/orvane.postinst"); its own records of the installation (md5sums, list) are not the package's.
  const platform::CapturedRun parts = TRY(run_tool(kDpkgQuery, {"--control-path", std::string(name)}));
  std::string_view paths = parts.stdout_bytes;
  while (!paths.empty()) {
    const std::filesystem::path kept(trimmed(take_line(paths)));
    const std::string part = kept.extension().string().substr(kept.has_extension() ? 1 : 0);
    if (part.empty() || part == "md5sums" || part == "list") continue;
    std::filesystem::copy_file(kept, control_dir / part, error);
    if (error) return fail(failed + platform::path_text(kept) + ": " + error.message());
  }
  // A fast compression: the file lives only until the update is over.
  auto built = run_tool(kDpkgDeb, {"--root-owner-group", "-Zgzip", "-z1", "--build",
                                   platform::path_text(tree), platform::path_text(file)});
  std::filesystem::remove_all(tree, error);
  if (!built) return std::unexpected(built.error());
  if (built->exit_code != 0) return fail(failed + tool_output(*built));
  return {};
}

Result<int> run_apart(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& output) {
  // Everything the child needs is made before the fork: between fork and exec a child of a threaded
  // program may only make plain system calls.
  const std::string path = platform::path_text(program);
  std::vector<std::string> arg_texts{path};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : arg_texts) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts;
  for (const auto& [variable, value] : kDpkgEnvironment) env_texts.push_back(variable + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env_texts) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return fail("The output of " + path + " can't be kept: " + platform::last_os_error().text);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    const Error error = platform::last_os_error();
    ::close(out);
    return fail(path + " could not be started: " + error.text);
  }
  // No signal handler of ours may run in the child before exec.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A session of its own: the end of the program's session, or a signal to its group, doesn't reach it.
    ::setsid();
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    ::close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  const Error fork_error = platform::last_os_error();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(in);
  ::close(out);
  if (pid < 0) return fail(path + " could not be started: " + fork_error.text);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("Waiting for " + path + " failed: " + platform::last_os_error().text);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

namespace {

// The installed version of the package and whether dpkg has finished with it ("ii").
struct PackageState {
  std::string abbreviation;  // "ii ", "iF ", "iU " …
  std::string version;
  bool settled() const { return abbreviation.starts_with("ii"); }
};

PackageState package_state(std::string_view name) {
  auto run =
      run_tool(kDpkgQuery, {"--show", "--showformat=${db:Status-Abbrev}|${Version}", std::string(name)});
  if (!run || run->exit_code != 0) return {};
  const std::size_t bar = run->stdout_bytes.find('|');
  if (bar == std::string::npos) return {};
  return {run->stdout_bytes.substr(0, bar), run->stdout_bytes.substr(bar + 1)};
}

std::string read_output(const std::filesystem::path& file) {
  auto text = platform::read_file(file);
  return text ? trimmed(*text) : std::string();
}

}  // namespace

Result<void> install_debian_package(const std::filesystem::path& file, std::string_view name) {
  TRY(check_package_dependencies(file, name));
  const std::filesystem::path folder = file.parent_path();
  const PackageState before = package_state(name);
  const std::filesystem::path kept = folder / "installed.deb";
  if (auto saved = keep_installed_package(name, folder / "installed", kept); !saved)
    return fail("The update was refused: " + saved.error().text);

  const std::filesystem::path log = folder / "dpkg.log";
  const int code = TRY(run_apart(kDpkg, {"--install", platform::path_text(file)}, log));
  if (code == 0) return {};
  const std::string failed = "dpkg could not install the update (exit code " + std::to_string(code) + ")";
  const std::string output = read_output(log);
  // dpkg stopped before it touched the installed package (a held lock, an unreadable archive, a preinst
  // that failed and was undone): nothing to put back.
  const PackageState after = package_state(name);
  if (after.settled() && after.version == before.version) return fail(failed + ":\n" + output);

  // The new version is unpacked but not configured (a failed postinst, say): the kept version replaces it,
  // and dpkg ends with the package installed and configured again.
  const std::filesystem::path again_log = folder / "dpkg-again.log";
  auto again = run_apart(kDpkg, {"--install", platform::path_text(kept)}, again_log);
  const PackageState restored = package_state(name);
  if (again && *again == 0 && restored.settled())
    return fail(failed + "; version " + before.version + " was installed again:\n" + output);
  return fail(failed + ", and version " + before.version + " could not be installed again (" +
              (again ? "exit code " + std::to_string(*again) : again.error().text) + "):\n" + output + "\n" +
              read_output(again_log));
}

}  // namespace orvane::shell::plugins
