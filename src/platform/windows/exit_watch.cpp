// Waiting for a child's end on Windows: a second process handle with the right to wait on it only.
#include "platform/exit_watch.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/windows/handle_value.h"

namespace orvane::platform {

ExitWatch::~ExitWatch() {
  if (is_valid_value(handle_)) CloseHandle(as_handle(handle_));
}

Result<ExitWatch> ExitWatch::open(std::uint32_t pid) {
  // While the owner's record holds its own handle the id can't be reused, so this opens that child.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return std::unexpected(last_os_error());
  return ExitWatch(reinterpret_cast<std::intptr_t>(process));
}

Result<void> ExitWatch::wait() const {
  if (WaitForSingleObject(as_handle(handle_), INFINITE) != WAIT_OBJECT_0)
    return std::unexpected(last_os_error());
  return {};
}

}  // namespace orvane::platform
