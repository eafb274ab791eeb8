// The whole-file work on open descriptors that the by-path functions (files.cpp) and those beneath a folder
// (files_beneath.cpp) share.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::platform::posix {

// The whole content of the file open at `fd`, when it is a regular file; a directory fails with the
// system's "Is a directory" text, every other kind with kNotRegularFileText.
Result<std::string> read_regular_file(int fd);

// Replaces `name` in the open folder `parent` with `bytes`: a temporary file beside it, written, synced
// and renamed over it, all relative to that one folder.
Result<void> write_atomic_in(int parent, const std::string& name, std::string_view bytes, bool owner_only);

}  // namespace orvane::platform::posix
