// Append-only files on Windows: handles opened with append access only, and the local date.
#include "platform/append_file.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

#include "platform/os_error.h"
#include "platform/windows/handle_value.h"

namespace orvane::platform {

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (is_valid_value(handle_)) CloseHandle(as_handle(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (is_valid_value(handle_)) CloseHandle(as_handle(handle_));
}

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
  // Append access alone (no FILE_WRITE_DATA) makes every write land at the current end of the file.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
  return AppendFile(reinterpret_cast<std::intptr_t>(file));
}

Result<void> AppendFile::append(std::string_view bytes) {
  // Windows appends each write atomically, but Wine finds the end and writes in two steps, so two threads
  // appending at once could overwrite each other's lines. Our own appends take turns; other processes'
  // writes are the system's business.
  static std::mutex turns;
  std::lock_guard lock(turns);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr)) {
      return std::unexpected(last_os_error());
    }
    bytes.remove_prefix(written);
  }
  return {};
}

LocalDate local_date_today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return LocalDate{now.wYear, now.wMonth, now.wDay};
}

}  // namespace orvane::platform
