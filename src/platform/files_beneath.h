// Files and directories beneath a folder, where no link and no ".." on the way may lead out of it: the
// counterparts of files.h's by-path functions.
//
// `relative` names an entry below the directory `dir` and is resolved and opened in one step from `dir`'s
// own descriptor (Linux: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or, where the kernel lacks it,
// one component at a time with O_NOFOLLOW), so a link swapped in after any check made beforehand can't lead
// elsewhere. A symbolic link anywhere below `dir` fails with the system's ELOOP text, and an absolute path
// or a ".." component with its EXDEV text. `dir` itself is taken as it is, links included.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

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

// Removes the temporary files that interrupted atomic writes left in the folder `folder` beneath `dir`
// (`dir` itself when empty), not in the folders below it: only regular files whose names have the
// temporary form; links are neither removed nor followed, nor is a link on the way to the folder. Meant
// for start-up, when no other writer of ours can be at work there. Answers how many were removed; what
// can't be read or removed is left as it is.
std::size_t remove_stale_temporary_files(const std::filesystem::path& dir,
                                         const std::filesystem::path& folder = {});

}  // namespace orvane::platform
