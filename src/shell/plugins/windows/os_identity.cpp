// What the running system is, on Windows.
#include "shell/plugins/os_identity.h"

#include <windows.h>

#include "shell/plugins/cpu_arch.h"

namespace orvane::shell::plugins {
namespace {

// GetVersionEx answers what the executable's manifest claims to support; ntdll's RtlGetVersion answers
// the truth.
std::string windows_version() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return "";
  // Through void(*)(): the one function pointer type that converts to any other without a warning.
  auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtl_get_version == nullptr) return "";
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (rtl_get_version(&info) != 0) return "";
  return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
         std::to_string(info.dwBuildNumber);
}

}  // namespace

OsIdentity os_identity() {
  return OsIdentity{"windows", "windows", "windows", std::string(cpu_arch), windows_version(), "\r\n", "exe"};
}

std::string update_target() {
  return "windows-" + std::string(cpu_arch);
}

}  // namespace orvane::shell::plugins
