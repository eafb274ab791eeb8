// The operating system's error text on Windows: FormatMessage's message and the Win32 error code.
#include "platform/os_error.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace orvane::platform {
namespace {

// NTSTATUS values that come back from GetLastError carry this bit; their messages live in ntdll.
constexpr DWORD kFacilityNtBit = 0x10000000;

std::string system_message(DWORD code) {
  HMODULE module = nullptr;
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if ((code & kFacilityNtBit) != 0) {
    module = GetModuleHandleW(L"ntdll.dll");
    if (module != nullptr) {
      code ^= kFacilityNtBit;
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
  }
  wchar_t buf[2048];
  const DWORD n = FormatMessageW(flags, module, code, 0, buf, static_cast<DWORD>(std::size(buf)), nullptr);
  if (n == 0) {
    return "OS Error " + std::to_string(static_cast<int>(code)) + " (FormatMessageW() returned error " +
           std::to_string(GetLastError()) + ")";
  }
  std::wstring_view message(buf, n);
  // The system's messages end in a line break, which has no place inside our texts.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  return from_wide(message);
}

}  // namespace

std::string os_error_text(int code) {
  return system_message(static_cast<DWORD>(code)) + " (os error " + std::to_string(code) + ")";
}

Error last_os_error() {
  return Error{os_error_text(static_cast<int>(GetLastError()))};
}

}  // namespace orvane::platform
