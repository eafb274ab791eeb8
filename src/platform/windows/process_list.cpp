// The process snapshot on Windows: the Toolhelp process list and each process's full image name.
#include "platform/process_list.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <tlhelp32.h>

#include <vector>

#include "platform/windows/wide.h"

namespace orvane::platform {
namespace {

// Full query and memory read first; protected processes open only for limited query. A process that
// neither opens has no path; one whose path is then refused has the empty path.
std::optional<std::string> process_exe(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  std::string path;
  std::vector<wchar_t> buf(MAX_PATH);
  for (int attempt = 0; attempt < 6; ++attempt) {
    DWORD size = static_cast<DWORD>(buf.size());
    if (QueryFullProcessImageNameW(process, 0, buf.data(), &size)) {
      path = from_wide(std::wstring_view(buf.data(), size));
      break;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    buf.resize(buf.size() * 4);
  }
  CloseHandle(process);
  return path;
}

}  // namespace

std::vector<ProcessEntry> snapshot_processes() {
  std::vector<ProcessEntry> processes;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // Id 0 is the idle pseudo-process, which can't be opened.
    if (entry.th32ProcessID == 0) continue;
    processes.push_back(
        ProcessEntry{entry.th32ProcessID, from_wide(entry.szExeFile), process_exe(entry.th32ProcessID)});
  }
  CloseHandle(snapshot);
  return processes;
}

}  // namespace orvane::platform
