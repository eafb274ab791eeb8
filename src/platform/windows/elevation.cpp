// Elevation on Windows: the process token's elevation flag, and the relaunch through the "runas" verb.
#include "platform/elevation.h"

#include <windows.h>
// After windows.h, which they build on.
#include <objbase.h>
#include <shellapi.h>

#include "platform/windows/wide.h"

namespace orvane::platform {

bool is_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = sizeof elevation;
  const bool read = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0;
  CloseHandle(token);
  return read && elevation.TokenIsElevated != 0;
}

ElevationOutcome relaunch_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   bool /*own_action*/) {
  const std::wstring parameters = to_wide(elevated_parameter_line(args));
  // The shell may hand the request to COM objects; its result is ignored, as an apartment set up by an
  // earlier call serves just as well.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = nullptr;
  info.nShow = SW_NORMAL;
  if (!ShellExecuteExW(&info) || info.hProcess == nullptr) return {-1, true};

  int status = -1;
  DWORD code = 0;
  if (WaitForSingleObject(info.hProcess, INFINITE) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(info.hProcess, &code)) {
    status = static_cast<int>(code);
  }
  CloseHandle(info.hProcess);
  // The system's own prompt always asks.
  return {status, true};
}

}  // namespace orvane::platform
