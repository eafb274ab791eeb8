// The test program's own process id, and whether another process has ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace orvane::testing {

inline std::uint32_t own_pid() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<std::uint32_t>(::getpid());
#endif
}

// Whether the process has ended and been reaped (Linux: no /proc entry left, so no zombie of ours either).
// On Windows, whether it has ended.
inline bool process_gone(std::uint32_t pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
#endif
}

}  // namespace orvane::testing
