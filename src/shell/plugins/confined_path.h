// Page paths confined to the application data directory: what the page names is resolved inside it or
// refused, and no symbolic link may lead out of it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::shell::plugins {

// Whether the last component of a path is followed when it is a symbolic link. Operations that act on the
// link itself (lstat, remove, rename) don't follow it; every other one does.
enum class LastLink { Follow, Keep };

// The refusal text for a page path that leaves the data directory.
std::string outside_data_dir_text(std::string_view page_path);

// Resolves `page_path`, relative to `root` (the data directory, already canonical), to a path inside root.
// Refused: an absolute path or one with a drive or root name, any ".." component, a NUL character, and a
// path that reaches through a symbolic link (or a link that can't be resolved) to a place outside root.
// Components that don't exist yet are kept as they are: nothing past them can be a link.
Result<std::filesystem::path> confine_page_path(const std::filesystem::path& root, std::string_view page_path,
                                                LastLink last_link);

// The data directory as a canonical path: links in it resolved, so that confined paths compare against it.
// The directory itself need not exist yet.
Result<std::filesystem::path> canonical_root(const std::filesystem::path& data_dir);

// True when `path` is `root` or lies below it, compared component by component.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace orvane::shell::plugins
