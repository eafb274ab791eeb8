// Append-only files on Windows: handles opened beneath a folder with append access only, and the local
// date.
#include "platform/append_file.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/windows/beneath.h"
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

Result<AppendFile> AppendFile::open(const std::filesystem::path& dir, const std::filesystem::path& relative) {
  const std::filesystem::path path = TRY(windows::beneath(dir, relative));
  // Append access alone for writing (no FILE_WRITE_DATA) makes every write land at the current end of the
  // file; read access is for its last byte. A link put at the name after the check is opened as itself.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
  AppendFile opened(reinterpret_cast<std::intptr_t>(file));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::unexpected(last_os_error());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return fail(os_error_text(ERROR_CANT_ACCESS_FILE));
  if (GetFileType(file) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return fail(std::string(kNotRegularFileText));
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  char last = '\n';
  if (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(size - 1);
    at.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
    DWORD read = 0;
    if (!ReadFile(file, &last, 1, &read, &at)) return std::unexpected(last_os_error());
  }
  if (last != '\n') TRY(opened.append("\n"));
  return opened;
}

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
  return open(path.has_parent_path() ? path.parent_path() : ".", path.filename());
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
