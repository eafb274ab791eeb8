// Whole-file reads and writes, directories and listings by path through the Win32 calls, so that every
// failure carries its Win32 error text.
#include "platform/files.h"

#include <windows.h>

#include <vector>

#include "platform/os_error.h"

namespace orvane::platform {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  Result<void> close() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) return std::unexpected(last_os_error());
    return {};
  }

 private:
  HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Result<void> write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_os_error());
    bytes.remove_prefix(written);
  }
  return {};
}

bool exists_as_directory(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  Handle h(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr));
  if (!h.valid()) return std::unexpected(last_os_error());
  // Only files on a disk are read: a pipe or a device could keep the reader waiting.
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return fail(std::string(kNotRegularFileText));
  std::string content;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) content.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return std::unexpected(last_os_error());
    if (n == 0) break;
    content.append(buf, n);
  }
  return content;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, bool /*owner_only*/) {
  Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr));
  if (!h.valid()) return std::unexpected(last_os_error());
  if (auto written = write_all(h.get(), bytes); !written) return written;
  return h.close();
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               bool /*owner_only*/) {
  std::filesystem::path temp;
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (int attempt = 0; raw == INVALID_HANDLE_VALUE; ++attempt) {
    temp = temporary_path_beside(path);
    raw = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt >= 100)) {
      return std::unexpected(last_os_error());
    }
  }
  Handle h(raw);
  auto cleanup = [&](Error error) {
    DeleteFileW(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto written = write_all(h.get(), bytes); !written) return cleanup(written.error());
  // The data must be on disk before the move makes it the file, or a crash could leave it empty.
  if (!FlushFileBuffers(h.get())) return cleanup(last_os_error());
  if (auto closed = h.close(); !closed) return cleanup(closed.error());
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return cleanup(last_os_error());
  }
  return {};
}

Result<void> create_directories(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (CreateDirectoryW(path.c_str(), nullptr)) return {};
  DWORD error = GetLastError();
  if (error == ERROR_PATH_NOT_FOUND && path.has_relative_path() && path.parent_path() != path) {
    // A parent is missing: make the parents, then try this one again.
    if (auto parents = platform::create_directories(path.parent_path()); !parents) return parents;
    if (CreateDirectoryW(path.c_str(), nullptr)) return {};
    error = GetLastError();
  }
  // Someone else may have made it meanwhile, or it was there already: only a directory will do.
  if (exists_as_directory(path)) return {};
  return fail(os_error_text(static_cast<int>(error)));
}

Result<void> file_metadata(const std::filesystem::path& path) {
  // Opening with no access follows links and, with backup semantics, works for directories too.
  Handle h(
      CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return std::unexpected(last_os_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return std::unexpected(last_os_error());
  return {};
}

Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& path) {
  const std::filesystem::path pattern = path / L"*";
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirEntry> entries;
  if (find == INVALID_HANDLE_VALUE) {
    // An existing directory with no entries at all (a drive's root) answers "file not found".
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND && exists_as_directory(path)) return entries;
    return fail(os_error_text(static_cast<int>(error)));
  }
  for (;;) {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") entries.emplace_back(std::filesystem::path(std::wstring(name)));
    if (!FindNextFileW(find, &data)) {
      if (GetLastError() != ERROR_NO_MORE_FILES) entries.emplace_back(std::unexpected(last_os_error()));
      break;
    }
  }
  FindClose(find);
  return entries;
}

}  // namespace orvane::platform
