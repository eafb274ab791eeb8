// Elevation on Linux: the effective user id, and the relaunch through pkexec.
#include "platform/elevation.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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
  return run_with_launcher_and_wait(kPkexec, program, args);
}

}  // namespace orvane::platform
