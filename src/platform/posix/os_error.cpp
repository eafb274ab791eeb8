// The operating system's error text on POSIX: strerror's message and the errno value.
#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace orvane::platform {

std::string os_error_text(int code) {
  char buf[256];
  // glibc's strerror_r may return a static string instead of filling the buffer, so use what it returns.
  const char* message = strerror_r(code, buf, sizeof buf);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

Error last_os_error() {
  return Error{os_error_text(errno)};
}

}  // namespace orvane::platform
