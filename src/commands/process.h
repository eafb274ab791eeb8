// The running programs, one entry per executable file name, for the page's per-process routing rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process_list.h"

namespace orvane::commands {

struct ProcessInfo {
  uint32_t pid = 0;
  std::string name;
  std::string exe;  // the executable's file name; empty when its path has no last component
};

// Compact JSON with the members in the order pid, name, exe: {"pid":1,"name":"a","exe":"a.exe"}.
std::string serialize_process_info(const ProcessInfo& info);

// The entries for a process table in its own order: processes named exactly "System" and processes with
// no executable path are skipped, and only the first process of each executable file name (exact text)
// is kept.
std::vector<ProcessInfo> process_infos(const std::vector<platform::ProcessEntry>& table);

// A fresh snapshot of the running processes through process_infos. Never fails.
std::vector<ProcessInfo> list_processes();

}  // namespace orvane::commands
