// Whole-file reads and writes, directory creation and listing, with the system's own error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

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

// Removes the temporary files that interrupted atomic writes left in the folder `folder` beneath `dir`
// (`dir` itself when empty), not in the folders below it: only regular files whose names have the
// temporary form; links are neither removed nor followed, nor is a link on the way to the folder. Meant
// for start-up, when no other writer of ours can be at work there. Answers how many were removed; what
// can't be read or removed is left as it is.
std::size_t remove_stale_temporary_files(const std::filesystem::path& dir,
                                         const std::filesystem::path& folder = {});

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

// --- Files beneath a directory --------------------------------------------------------------------------
//
// `relative` names an entry below the directory `dir` and is resolved and opened in one step from `dir`'s
// own descriptor (Linux: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or, where the kernel lacks it,
// one component at a time with O_NOFOLLOW), so a link swapped in after any check made beforehand can't lead
// elsewhere. A symbolic link anywhere below `dir` fails with the system's ELOOP text, and an absolute path
// or a ".." component with its EXDEV text. `dir` itself is taken as it is, links included.

// The text for an entry that is neither a regular file nor a directory (a FIFO, a device, a socket).
inline constexpr std::string_view kNotRegularFileText = "Not a regular file";

// The whole content of the regular file `relative` beneath `dir`. Anything else is refused before a byte is
// read: a directory with the system's "Is a directory" text, every other kind with kNotRegularFileText (a
// FIFO is never waited on).
Result<std::string> read_file_beneath(const std::filesystem::path& dir,
                                      const std::filesystem::path& relative);

// write_file_atomic for `relative` beneath `dir`: the directory that holds the file is opened beneath `dir`,
// and the temporary file is created, written and renamed over the file inside that open directory. A link
// at the file's own name is replaced, never followed.
Result<void> write_file_atomic_beneath(const std::filesystem::path& dir,
                                       const std::filesystem::path& relative, std::string_view bytes,
                                       bool owner_only = false);

// Creates the directory `relative` beneath `dir`, readable by the user alone (mode 0700). With `parents`,
// every missing directory on the way is made too and an existing directory is no error; without, the
// parent must exist and an existing entry fails with the system's "File exists" text.
Result<void> create_directory_beneath(const std::filesystem::path& dir, const std::filesystem::path& relative,
                                      bool parents);

// Removes the entry `relative` beneath `dir`: a file or a link itself, or an empty directory; with
// `recursive`, a directory with everything in it, never following a link found inside.
Result<void> remove_beneath(const std::filesystem::path& dir, const std::filesystem::path& relative,
                            bool recursive);

// One entry of a listing beneath a directory and its own kind: a link is listed as a link.
struct ListedEntry {
  enum class Kind { File, Directory, Link, Other };
  std::filesystem::path name;
  Kind kind = Kind::Other;
};

// The entries of the directory `relative` beneath `dir`, without "." and "..", in the system's order.
Result<std::vector<ListedEntry>> list_directory_beneath(const std::filesystem::path& dir,
                                                        const std::filesystem::path& relative);

// Renames the entry `from` to `to`, both beneath `dir`; a link at either name is renamed or replaced itself.
Result<void> rename_beneath(const std::filesystem::path& dir, const std::filesystem::path& from,
                            const std::filesystem::path& to);

}  // namespace orvane::platform
