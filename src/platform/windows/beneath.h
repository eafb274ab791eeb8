// The Windows form of a path beneath a directory: the joined path, when nothing on the way leaves the
// directory or is a link. Shared by the files beneath a directory (files_beneath.cpp, which defines it)
// and the append-only files.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace orvane::platform::windows {

// `relative` joined to `dir` when no component leaves it or is a link (a reparse point). Windows has no
// descriptor-relative open in its documented calls, so this is a check made just before use; the per-user
// folders it guards are not writable by other users.
Result<std::filesystem::path> beneath(const std::filesystem::path& dir,
                                      const std::filesystem::path& relative);

}  // namespace orvane::platform::windows
