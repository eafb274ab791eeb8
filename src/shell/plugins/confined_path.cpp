// Page paths confined to the application data directory.
#include "shell/plugins/confined_path.h"

#include <vector>

#include "platform/os_error.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace orvane::shell::plugins {
namespace {

std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& part : path) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

std::unexpected<Error> refuse(std::string_view page_path) {
  return fail(outside_data_dir_text(page_path));
}

}  // namespace

std::string outside_data_dir_text(std::string_view page_path) {
  return "Forbidden path \"" + std::string(page_path) +
         "\": the page may only use the application data directory";
}

bool is_within(const fs::path& root, const fs::path& path) {
  const auto root_parts = components(root);
  const auto path_parts = components(path);
  if (path_parts.size() < root_parts.size()) return false;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != path_parts[i]) return false;
  }
  return true;
}

Result<fs::path> canonical_root(const fs::path& data_dir) {
  std::error_code error;
  fs::path absolute = fs::absolute(data_dir, error);
  if (error) return fail(platform::error_code_text(error));
  fs::path root = fs::weakly_canonical(absolute, error);
  if (error) return fail(platform::error_code_text(error));
  // A trailing separator would leave an empty last component; strip it so joins and comparisons agree.
  if (root.has_relative_path() && root.filename().empty()) root = root.parent_path();
  return root;
}

Result<fs::path> confine_page_path(const fs::path& root, std::string_view page_path, LastLink last_link) {
  if (page_path.find('\0') != std::string_view::npos) return refuse(page_path);
  const fs::path relative = platform::path_from_text(page_path);
  if (relative.has_root_name() || relative.has_root_directory()) return refuse(page_path);

  std::vector<fs::path> parts;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    // Lexically "a/../b" stays inside, but through a link ".." climbs from the link's target: refuse it all.
    if (part == "..") return refuse(page_path);
    parts.push_back(part);
  }

  fs::path current = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    fs::path next = current / parts[i];
    const bool last = i + 1 == parts.size();
    if (last && last_link == LastLink::Keep) return next;

    std::error_code error;
    const fs::file_status status = fs::symlink_status(next, error);
    if (error || !fs::exists(status)) {
      // Nothing exists from here on (or it can't be looked at, and the operation will say why), so no
      // component below can be a link.
      for (std::size_t j = i; j < parts.size(); ++j) current /= parts[j];
      return current;
    }
    if (fs::is_symlink(status)) {
      // A dangling link is refused too: writing through it would create its target, wherever that is.
      fs::path target = fs::canonical(next, error);
      if (error || !is_within(root, target)) return refuse(page_path);
      current = std::move(target);
    } else {
      current = std::move(next);
    }
  }
  return current;
}

}  // namespace orvane::shell::plugins
