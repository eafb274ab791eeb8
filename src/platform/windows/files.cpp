// Whole-file reads and writes, directories and listings through the Win32 calls, so that every failure
// carries its Win32 error text.
#include "platform/files.h"

#include <windows.h>

#include <system_error>
#include <vector>

#include "platform/os_error.h"
#include "platform/windows/beneath.h"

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

// --- Files beneath a directory ----------------------------------------------------------------------------

namespace windows {

Result<std::filesystem::path> beneath(const std::filesystem::path& dir,
                                      const std::filesystem::path& relative) {
  if (relative.has_root_name() || relative.has_root_directory())
    return fail(os_error_text(ERROR_ACCESS_DENIED));
  std::filesystem::path path = dir;
  for (const auto& part : relative) {
    if (part.empty() || part == L".") continue;
    if (part == L"..") return fail(os_error_text(ERROR_ACCESS_DENIED));
    path /= part;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return fail(os_error_text(ERROR_CANT_ACCESS_FILE));
  }
  return path;
}

}  // namespace windows

namespace {

using windows::beneath;

// Removes `dir` and everything in it, depth first, and answers the first failure. Each entry is tried once:
// std::filesystem::remove_all tries a file again for as long as it is listed, and a file that someone
// else holds open stays listed, pending deletion, until it is closed (always under Wine, on some file
// systems on Windows), so remove_all would never return. A link (a reparse point) goes itself; what it
// leads to is left alone. The folders still to visit are kept in a list of their own rather than on the
// call stack, so no depth of tree can exhaust the stack.
Result<void> remove_tree(const std::filesystem::path& dir) {
  struct Folder {
    std::filesystem::path path;
    bool emptied = false;  // its files are gone and its subfolders come after it in the list
  };
  std::vector<Folder> pending{{dir}};
  Result<void> outcome;
  while (!pending.empty()) {
    if (pending.back().emptied) {
      const std::filesystem::path path = std::move(pending.back().path);
      pending.pop_back();
      if (!RemoveDirectoryW(path.c_str()) && outcome) outcome = std::unexpected(last_os_error());
      continue;
    }
    pending.back().emptied = true;
    const std::filesystem::path folder = pending.back().path;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((folder / L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
      if (outcome) outcome = std::unexpected(last_os_error());
      continue;
    }
    do {
      const std::wstring_view name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::filesystem::path entry = folder / data.cFileName;
      Result<void> removed;
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if (!DeleteFileW(entry.c_str())) removed = std::unexpected(last_os_error());
      } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (!RemoveDirectoryW(entry.c_str())) removed = std::unexpected(last_os_error());
      } else {
        pending.push_back(Folder{entry});
      }
      if (!removed && outcome) outcome = std::move(removed);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  return outcome;
}

}  // namespace

Result<std::string> read_file_beneath(const std::filesystem::path& dir,
                                      const std::filesystem::path& relative) {
  auto path = beneath(dir, relative);
  if (!path) return std::unexpected(path.error());
  return read_file(*path);
}

Result<void> write_file_atomic_beneath(const std::filesystem::path& dir,
                                       const std::filesystem::path& relative, std::string_view bytes,
                                       bool owner_only) {
  auto path = beneath(dir, relative);
  if (!path) return std::unexpected(path.error());
  return write_file_atomic(*path, bytes, owner_only);
}

Result<void> create_directory_beneath(const std::filesystem::path& dir, const std::filesystem::path& relative,
                                      bool parents) {
  auto path = beneath(dir, relative);
  if (!path) return std::unexpected(path.error());
  if (parents) return platform::create_directories(*path);
  if (!CreateDirectoryW(path->c_str(), nullptr)) return std::unexpected(last_os_error());
  return {};
}

Result<void> remove_beneath(const std::filesystem::path& dir, const std::filesystem::path& relative,
                            bool recursive) {
  auto path = beneath(dir, relative);
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  const bool is_directory = std::filesystem::is_directory(std::filesystem::symlink_status(*path, error));
  if (error) return fail(error_code_text(error));
  if (is_directory && recursive) return remove_tree(*path);
  if (!(is_directory ? RemoveDirectoryW(path->c_str()) : DeleteFileW(path->c_str())))
    return std::unexpected(last_os_error());
  return {};
}

Result<void> rename_beneath(const std::filesystem::path& dir, const std::filesystem::path& from,
                            const std::filesystem::path& to) {
  auto from_path = beneath(dir, from);
  if (!from_path) return std::unexpected(from_path.error());
  auto to_path = beneath(dir, to);
  if (!to_path) return std::unexpected(to_path.error());
  if (!MoveFileExW(from_path->c_str(), to_path->c_str(), MOVEFILE_REPLACE_EXISTING))
    return std::unexpected(last_os_error());
  return {};
}

Result<std::vector<ListedEntry>> list_directory_beneath(const std::filesystem::path& dir,
                                                        const std::filesystem::path& relative) {
  auto path = beneath(dir, relative);
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  std::filesystem::directory_iterator iterator(*path, error);
  std::vector<ListedEntry> entries;
  for (; !error && iterator != std::filesystem::directory_iterator(); iterator.increment(error)) {
    const std::filesystem::file_status status = iterator->symlink_status(error);
    if (error) break;
    const ListedEntry::Kind kind = std::filesystem::is_symlink(status)        ? ListedEntry::Kind::Link
                                   : std::filesystem::is_regular_file(status) ? ListedEntry::Kind::File
                                   : std::filesystem::is_directory(status)    ? ListedEntry::Kind::Directory
                                                                              : ListedEntry::Kind::Other;
    entries.push_back(ListedEntry{iterator->path().filename(), kind});
  }
  if (error) return fail(error_code_text(error));
  return entries;
}

}  // namespace orvane::platform
