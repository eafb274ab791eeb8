// The process snapshot on Linux, read from /proc.
#include "platform/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/utf8.h"

namespace orvane::platform {
namespace {

// The kernel's flag for its own threads (PF_KTHREAD in /proc/PID/stat).
constexpr unsigned long kKernelThread = 0x00200000;

struct StatLine {
  std::string name;
  bool kernel_thread = false;
};

// The name and flags from /proc/PID/stat, which anyone may read; nothing when the process can't be read
// at all (it has ended, or /proc hides it).
std::optional<StatLine> read_stat(const std::string& dir) {
  const int fd = ::open((dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  const std::string_view line(buf, static_cast<size_t>(n));
  // "PID (NAME) STATE PPID PGRP SESSION TTY TPGID FLAGS ...": the name may hold blanks and parentheses,
  // so it ends at the last closing parenthesis.
  const size_t name_start = line.find('(');
  const size_t name_end = line.rfind(')');
  if (name_start == std::string_view::npos || name_end == std::string_view::npos || name_end < name_start) {
    return std::nullopt;
  }
  StatLine stat{lossy_utf8(line.substr(name_start + 1, name_end - name_start - 1)), false};
  std::string_view rest = line.substr(name_end + 1);
  for (int field = 3; field < 9; ++field) {
    const size_t blank = rest.find(' ', 1);
    if (blank == std::string_view::npos) return stat;
    rest.remove_prefix(blank);
  }
  rest.remove_prefix(1);
  unsigned long flags = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), flags);
  stat.kernel_thread = (flags & kKernelThread) != 0;
  return stat;
}

// The executable's path. A process of another user whose link the kernel refuses to show (EACCES) is known
// to exist but its path is withheld, which is the empty path; a process that has no executable any more
// (it is ending) gets nothing.
std::optional<std::string> process_exe(const std::string& dir) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink((dir + "/exe").c_str(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EACCES || errno == EPERM) return std::string();
      return std::nullopt;
    }
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return lossy_utf8(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::vector<ProcessEntry> snapshot_processes() {
  std::vector<ProcessEntry> processes;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return processes;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    uint32_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid == 0) continue;
    const std::string dir = "/proc/" + std::string(name);
    auto stat = read_stat(dir);
    if (!stat) continue;
    // Kernel threads have no executable at all, like a process that can't be opened.
    auto exe = stat->kernel_thread ? std::nullopt : process_exe(dir);
    processes.push_back(ProcessEntry{pid, std::move(stat->name), std::move(exe)});
  }
  ::closedir(proc);
  return processes;
}

}  // namespace orvane::platform
