// Files and directories beneath a folder through the Win32 calls: each path is checked component by
// component (windows/beneath.h) and then used by path, and every failure carries its Win32 error text.
#include "platform/files_beneath.h"

#include <windows.h>

#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/windows/beneath.h"

namespace orvane::platform {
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
  const std::filesystem::path path = TRY(beneath(dir, relative));
  return read_file(path);
}

Result<void> write_file_atomic_beneath(const std::filesystem::path& dir,
                                       const std::filesystem::path& relative, std::string_view bytes,
                                       bool owner_only) {
  const std::filesystem::path path = TRY(beneath(dir, relative));
  return write_file_atomic(path, bytes, owner_only);
}

Result<void> create_directory_beneath(const std::filesystem::path& dir, const std::filesystem::path& relative,
                                      bool parents) {
  const std::filesystem::path path = TRY(beneath(dir, relative));
  if (parents) return platform::create_directories(path);
  if (!CreateDirectoryW(path.c_str(), nullptr)) return std::unexpected(last_os_error());
  return {};
}

Result<void> remove_beneath(const std::filesystem::path& dir, const std::filesystem::path& relative,
                            bool recursive) {
  const std::filesystem::path path = TRY(beneath(dir, relative));
  std::error_code error;
  const bool is_directory = std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
  if (error) return fail(error_code_text(error));
  if (is_directory && recursive) return remove_tree(path);
  if (!(is_directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())))
    return std::unexpected(last_os_error());
  return {};
}

Result<void> rename_beneath(const std::filesystem::path& dir, const std::filesystem::path& from,
                            const std::filesystem::path& to) {
  const std::filesystem::path from_path = TRY(beneath(dir, from));
  const std::filesystem::path to_path = TRY(beneath(dir, to));
  if (!MoveFileExW(from_path.c_str(), to_path.c_str(), MOVEFILE_REPLACE_EXISTING))
    return std::unexpected(last_os_error());
  return {};
}

Result<std::vector<ListedEntry>> list_directory_beneath(const std::filesystem::path& dir,
                                                        const std::filesystem::path& relative) {
  const std::filesystem::path path = TRY(beneath(dir, relative));
  std::error_code error;
  std::filesystem::directory_iterator iterator(path, error);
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
