// Elevation on Linux: the effective user id, and the relaunch through pkexec.
#include "platform/elevation.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/elevation_launcher.h"

extern char** environ;

namespace orvane::platform {
namespace {

// pkexec's own exit codes: 126 when the user dismissed the prompt, 127 when not authorised or it failed.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecRefused = 127;

// A fixed location rather than a PATH search: what runs with administrator rights must not depend on
// the caller's environment.
constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kEnv = "/usr/bin/env";

// pkexec clears the environment, and the relaunched window needs the session's display to open. These are
// handed through explicitly; the user's home and folders are not, so the elevated program keeps its files
// (and GTK its caches) in the administrator's own folders rather than leaving root-owned files in the
// user's home.
std::vector<std::string> session_assignments() {
  std::vector<std::string> out;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      out.push_back(std::string(name) + "=" + value);
    }
  }
  // Without XAUTHORITY, X clients look in the home directory, which for the administrator is another one.
  if (const char* value = std::getenv("XAUTHORITY"); value != nullptr && *value != '\0') {
    out.push_back(std::string("XAUTHORITY=") + value);
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    out.push_back(std::string("XAUTHORITY=") + home + "/.Xauthority");
  }
  return out;
}

}  // namespace

bool is_elevated() {
  return ::geteuid() == 0;
}

int run_with_launcher_and_wait(const std::filesystem::path& launcher, const std::filesystem::path& program,
                               const std::vector<std::string>& args) {
  std::vector<std::string> strings;
  strings.reserve(args.size() + 2);
  strings.push_back(launcher.native());
  strings.push_back(program.native());
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn reports a failed exec itself (glibc waits for it), so a missing launcher is an error here.
  if (::posix_spawn(&pid, launcher.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  if (code == kPkexecDismissed || code == kPkexecRefused) return -1;
  return code;
}

int run_elevated_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // env takes the first word without "=" as the program, so a path holding "=" can't go through it.
  if (program.native().find('=') != std::string::npos)
    return run_with_launcher_and_wait(kPkexec, program, args);
  std::vector<std::string> env_args = session_assignments();
  env_args.push_back(program.native());
  env_args.insert(env_args.end(), args.begin(), args.end());
  return run_with_launcher_and_wait(kPkexec, kEnv, env_args);
}

}  // namespace orvane::platform
