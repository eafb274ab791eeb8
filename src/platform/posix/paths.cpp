// Per-user folders from the XDG base directories, and the running executable from /proc.
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/utf8.h"
#include "platform/os_error.h"

namespace orvane::platform {
namespace {

Result<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  // No HOME (a service, or an environment cleared by the relaunch): ask the user database.
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &found);
  if (rc != 0) return fail(os_error_text(rc));
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return fail("the home directory of the current user is unknown");
  }
  return std::filesystem::path(found->pw_dir);
}

// The base directory named by `variable`, or `fallback` under the home directory. Relative values are
// ignored, as the base directory rules require.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && *value == '/') {
    return std::filesystem::path(value);
  }
  return TRY(home_dir()) / fallback;
}

}  // namespace

Result<std::filesystem::path> roaming_app_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> local_app_data_dir() {
  return xdg_dir("XDG_STATE_HOME", ".local/state");
}

Result<std::filesystem::path> running_executable_path() {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::unexpected(last_os_error());
    if (static_cast<size_t>(n) < buf.size()) return std::filesystem::path(std::string(buf.data(), n));
    // The link may have been cut to the buffer's size; try again with room to spare.
    buf.resize(buf.size() * 2);
  }
}

std::string path_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

}  // namespace orvane::platform
