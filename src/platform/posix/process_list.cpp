// The process snapshot on Linux, read from /proc.
#include "platform/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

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

// The kernel's mark on the link of an executable whose file has since been removed or replaced.
constexpr std::string_view kDeleted = " (deleted)";
// What the link of a program run from an anonymous memory file (memfd_create, then fexecve) starts with.
constexpr std::string_view kMemoryFile = "/memfd:";

// The executable's path. A process of another user whose link the kernel refuses to show (EACCES) is known
// to exist but its path is withheld, which is the empty path; a process that has no executable any more
// (it is ending) gets nothing.
std::optional<std::string> process_exe(const std::string& dir) {
  const std::string link = dir + "/exe";
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EACCES || errno == EPERM) return std::string();
      return std::nullopt;
    }
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // The mark is the kernel's only when the file it names has no links left; a file may really be called
  // "x (deleted)".
  struct stat file {};
  if (buf.ends_with(kDeleted) && ::stat(link.c_str(), &file) == 0 && file.st_nlink == 0) {
    buf.resize(buf.size() - kDeleted.size());
    // A memory file has no name any file could match ("/memfd:NAME", and NAME may hold slashes): it
    // counts as a withheld path.
    if (buf.starts_with(kMemoryFile)) return std::string();
  }
  return lossy_utf8(buf);
}

// The program's name: its executable's file name, which the kernel's own name cuts to 15 bytes; the
// kernel's name when the executable is unknown.
std::string program_name(std::string kernel_name, const std::optional<std::string>& exe) {
  if (!exe) return kernel_name;
  const size_t slash = exe->rfind('/');
  if (slash == std::string::npos || slash + 1 == exe->size()) return kernel_name;
  return exe->substr(slash + 1);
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
    std::string program = program_name(std::move(stat->name), exe);
    processes.push_back(ProcessEntry{pid, std::move(program), std::move(exe)});
  }
  ::closedir(proc);
  return processes;
}

}  // namespace orvane::platform
