// The operating system's error text, made in one place per OS.
#pragma once

#include <string>
#include <system_error>

#include "base/error.h"

namespace orvane::platform {

// The system's message for an error code, then " (os error N)". The code is errno on POSIX and a Win32
// error code on Windows.
std::string os_error_text(int code);

// The text of a standard library error code: a system code gets os_error_text's; a generic one (an errno
// value on every system) its message, then " (os error N)".
std::string error_code_text(const std::error_code& error);

// The error of the last failed system call on this thread (errno / GetLastError), as an Error.
Error last_os_error();

}  // namespace orvane::platform
