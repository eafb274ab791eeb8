// The temporary files of atomic whole-file writes: their names, and the removal of those that a crash or
// a kill left behind.
#include <algorithm>
#include <string>
#include <system_error>

#include "platform/files.h"

namespace orvane::platform {
namespace {

constexpr std::string_view temporary_mark = ".tmp";

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::filesystem::path temporary_path_beside(const std::filesystem::path& path, std::uint64_t pid,
                                            std::uint64_t number) {
  std::filesystem::path temp = path;
  temp += std::string(temporary_mark) + std::to_string(pid) + "-" + std::to_string(number);
  return temp;
}

bool is_temporary_file_name(const std::filesystem::path& name) {
  const std::u8string bytes = name.u8string();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t mark = text.rfind(temporary_mark);
  if (mark == std::string_view::npos || mark == 0) return false;
  const std::string_view rest = text.substr(mark + temporary_mark.size());
  const std::size_t dash = rest.find('-');
  return dash != std::string_view::npos && all_digits(rest.substr(0, dash)) &&
         all_digits(rest.substr(dash + 1));
}

std::size_t remove_stale_temporary_files(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::size_t removed = 0;
  std::error_code error;
  // Links to folders are not followed, so the walk stays inside `dir`; an unreadable folder is skipped.
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code status_error;
    if (it->is_symlink(status_error) || !it->is_regular_file(status_error)) continue;
    if (!is_temporary_file_name(it->path().filename())) continue;
    if (fs::remove(it->path(), status_error)) ++removed;
  }
  return removed;
}

}  // namespace orvane::platform
