// The program's restart in its own process: the children it must not leave behind, and the new image.
#include "shell/gtk/gtk_shell.h"

#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/paths.h"

namespace orvane::shell::gtk {

void GtkShell::set_restart_program(std::filesystem::path program) {
  std::lock_guard lock(restart_mutex_);
  restart_program_ = std::move(program);
}

namespace {

// The processes whose parent is this one, from /proc: "PID (NAME) STATE PPID …", where NAME may hold
// anything, spaces and parentheses included, so the fields are read after its last ")".
std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + end + 1, " %c %ld", &state, &parent) == 2 && parent == self)
      children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

}  // namespace

void GtkShell::end_children() {
  // The new image would inherit them without knowing them: web processes whose page is gone, a core that
  // nothing supervises, zombies that nobody reaps.
  for (const pid_t child : child_processes()) {
    ::kill(child, SIGKILL);
    // Another waiter (a child watch, a reaper thread) may take the exit first: ECHILD is as good.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

Error GtkShell::restart() {
  Result<std::filesystem::path> program = [this]() -> Result<std::filesystem::path> {
    std::lock_guard lock(restart_mutex_);
    if (restart_program_) return *restart_program_;
    return platform::running_executable_path();
  }();
  if (!program) return program.error();
  const std::string path = program->string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (std::size_t i = 1; i < options_.argv.size(); ++i) argv.push_back(options_.argv[i].data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // Libraries open descriptors without close-on-exec (GTK, WebKit, GLib's wake-ups): none of them is the
  // new image's. Marked rather than closed, so that a failed exec leaves this image working; the single-
  // instance claim ends with this image and the new one takes it over.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(path.c_str(), argv.data());
  return platform::last_os_error();
}

}  // namespace orvane::shell::gtk
