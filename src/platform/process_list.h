// A snapshot of the running processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

struct ProcessEntry {
  uint32_t pid = 0;
  // As the process table reports it, UTF-8 (invalid sequences replaced). Linux: the file name of the
  // executable path, since the kernel's own name is cut to 15 bytes; the kernel's name when the path is
  // nothing or empty.
  std::string name;
  // The executable's full path as UTF-8 text (invalid sequences replaced). Nothing when the process
  // couldn't be opened at all; empty when it was opened only for limited query and the path was refused.
  // Linux: kernel threads and processes that are ending have nothing; another user's process, whose
  // executable link the kernel withholds, and a program run from an anonymous memory file, which no file
  // name matches, have the empty path. The kernel's " (deleted)" after a removed or replaced file is not
  // part of the path.
  std::optional<std::string> exe_path;
};

// Every running process, in the system's own order. Never fails: processes that can't be read are left
// out or carry no path.
std::vector<ProcessEntry> snapshot_processes();

}  // namespace orvane::platform
