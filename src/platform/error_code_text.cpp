// The standard library's error codes in the form of the system's own error texts.
#include <system_error>

#include "platform/os_error.h"

namespace orvane::platform {

std::string error_code_text(const std::error_code& error) {
  // System codes are the OS's own (errno here, Win32 codes on Windows) and get the OS's text. Generic ones
  // are errno values on every system, Windows included, where the standard library reports most file
  // failures so; their message is strerror's, which is the same text on POSIX.
  if (error.category() == std::system_category()) return os_error_text(error.value());
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace orvane::platform
