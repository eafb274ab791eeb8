// Files and directories by path: whole-file reads and writes, directory creation and listing, with the
// system's own error texts. Their counterparts that stay beneath a folder are in files_beneath.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

// The text for an entry that is neither a regular file nor a directory (a FIFO, a device, a socket).
inline constexpr std::string_view kNotRegularFileText = "Not a regular file";

// The file's whole content as bytes. Anything but a regular file is refused before a byte is read (see
// read_file_beneath).
Result<std::string> read_file(const std::filesystem::path& path);

// Creates the file or truncates it, and writes all bytes. `owner_only` creates a new file readable and
// writable by the user alone (POSIX mode 0600; on Windows the per-user folders' inherited access rules
// already do this, so the flag changes nothing there); an existing file keeps its permissions.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, bool owner_only = false);

// Like write_file, but the bytes go to a new file beside `path` that then replaces it, so a crash leaves
// either the old content or the new one, never a part. An existing file's permissions are carried over;
// until it has replaced the file, the new file is readable by the user alone (POSIX mode 0600), so one
// left behind by a crash shows nobody else what it held.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               bool owner_only = false);

// The name of the temporary file that write_file_atomic writes before it replaces `path`: the target's
// name, the program's own mark ".orvane-tmp-" and 16 random lower-case hexadecimal digits, in the same
// directory. A file of the user's can't have that form unless named after it on purpose.
std::filesystem::path temporary_path_beside(const std::filesystem::path& path);

// Whether a file name has the form of those temporary names (with a non-empty target name before them).
bool is_temporary_file_name(const std::filesystem::path& name);

// Creates the directory and every missing parent; an existing directory is no error. New directories are
// readable by the user alone (POSIX mode 0700); existing ones keep their permissions.
Result<void> create_directories(const std::filesystem::path& path);

// Success when something (file, directory, ...) exists at the path, following links.
Result<void> file_metadata(const std::filesystem::path& path);

// One entry of a directory listing: its name, or the error met when reading it.
using DirEntry = Result<std::filesystem::path>;

// The names (last components) of the directory's entries, in the order the system lists them, without "."
// and "..". Fails only when the directory can't be opened; an entry that can't be read ends the listing
// with an error entry.
Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& path);

}  // namespace orvane::platform
