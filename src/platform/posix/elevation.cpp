// Elevation on Linux: the effective user id, and the relaunch through pkexec.
#include "platform/elevation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix/elevation_launcher.h"

extern char** environ;

namespace orvane::platform {
namespace {

// pkexec's own exit codes: 126 when the user dismissed the prompt, 127 when not authorised or it failed
// (also when it found no authority or agent to ask).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecRefused = 127;
// How much of the launcher's standard error is kept to read its reason.
constexpr std::size_t kKeptOutput = 4096;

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

ElevationOutcome run_with_launcher(const std::filesystem::path& launcher,
                                   const std::filesystem::path& program,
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

  // The launcher's standard error comes through a pipe: passed on as it arrives, and kept (its start) to
  // tell a launcher that could not ask anyone from a refusal.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {-1, true};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  pid_t pid = 0;
  // posix_spawn reports a failed exec itself (glibc waits for it), so a missing launcher is an error here.
  const int spawned = ::posix_spawn(&pid, launcher.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return {-1, false};
  }
  std::string said;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (said.size() < kKeptOutput) said.append(buffer, static_cast<std::size_t>(n));
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(STDERR_FILENO, buffer + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      written += w;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {-1, true};
  }
  if (!WIFEXITED(status)) return {-1, true};
  const int code = WEXITSTATUS(status);
  if (code == kPkexecRefused) {
    const bool no_one_to_ask = said.find("Error getting authority") != std::string::npos ||
                               said.find("No authentication agent found") != std::string::npos;
    return {-1, !no_one_to_ask};
  }
  if (code == kPkexecDismissed) return {-1, true};
  return {code, true};
}

std::vector<std::string> pkexec_arguments(const std::filesystem::path& program,
                                          const std::vector<std::string>& args, bool own_action) {
  std::vector<std::string> words;
  // env takes the first word without "=" as the program, so a path holding "=" can't go through it.
  if (!own_action && program.native().find('=') == std::string::npos) {
    words.push_back(kEnv);
    std::vector<std::string> assignments = session_assignments();
    words.insert(words.end(), assignments.begin(), assignments.end());
  }
  words.push_back(program.native());
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

ElevationOutcome relaunch_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   bool own_action) {
  std::vector<std::string> words = pkexec_arguments(program, args, own_action);
  const std::filesystem::path first = words.front();
  words.erase(words.begin());
  return run_with_launcher(kPkexec, first, words);
}

}  // namespace orvane::platform
