// Per-user folders from the known-folder service, and the running executable's module path.
#include "platform/paths.h"

#include <windows.h>
// After windows.h, which they build on.
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "platform/os_error.h"
#include "platform/windows/wide.h"

namespace orvane::platform {
namespace {

// The known folder of the account the process runs under: no flags, no access token.
Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  // The buffer must be freed even when the call fails.
  std::filesystem::path path;
  if (SUCCEEDED(hr)) path = raw;
  CoTaskMemFree(raw);
  if (FAILED(hr)) return fail(os_error_text(static_cast<int>(hr)));
  return path;
}

}  // namespace

Result<std::filesystem::path> roaming_app_data_dir() {
  return known_folder(FOLDERID_RoamingAppData);
}

Result<std::filesystem::path> local_app_data_dir() {
  return known_folder(FOLDERID_LocalAppData);
}

Result<std::filesystem::path> running_executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::unexpected(last_os_error());
    // A full buffer means the name was cut short (ERROR_INSUFFICIENT_BUFFER); try again with more room.
    if (n < buf.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      return std::filesystem::path(std::wstring(buf.data(), n));
    }
    buf.resize(buf.size() * 2);
  }
}

std::string path_text(const std::filesystem::path& path) {
  return from_wide(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(to_wide(text));
}

}  // namespace orvane::platform
