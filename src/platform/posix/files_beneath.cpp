// Files and directories beneath a folder through the POSIX calls: each path is resolved from the folder's
// own descriptor with no link followed on the way, and every failure carries its errno text.
#include "platform/files_beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/posix/open_beneath.h"
#include "platform/posix/owned_fd.h"
#include "platform/posix/whole_file.h"

namespace orvane::platform {
namespace posix {
namespace {

// The components of a path below a directory; false for one that names a place outside it.
bool components_beneath(const std::filesystem::path& relative, std::vector<std::string>& parts) {
  if (relative.has_root_name() || relative.has_root_directory()) return false;
  for (const auto& part : relative) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    if (text == "..") return false;
    parts.push_back(text);
  }
  return true;
}

int open_by_kernel(int dir_fd, const std::string& relative, int flags, mode_t mode) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
    // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for another try.
    if (fd < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return static_cast<int>(fd);
  }
#else
  (void)dir_fd, (void)relative, (void)flags, (void)mode;
  errno = ENOSYS;
  return -1;
#endif
}

// openat(at, name) that never follows a link at `name`: a link fails with ELOOP, also where a folder was
// asked for (the kernel answers "not a directory" there), as openat2 reports it.
int open_no_link_at(int at, const char* name, int flags, mode_t mode = 0) {
  const int fd = ::openat(at, name, flags | O_NOFOLLOW, mode);
  struct stat st {};
  if (fd < 0 && errno == ENOTDIR && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    errno = ELOOP;
  return fd;
}

int open_folder_at(int at, const char* name) {
  return open_no_link_at(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int open_by_walk(int dir_fd, const std::vector<std::string>& parts, int flags, mode_t mode) {
  if (parts.empty()) return ::openat(dir_fd, ".", flags, mode);
  int current = dir_fd;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = open_folder_at(current, parts[i].c_str());
    const int error = errno;
    if (current != dir_fd) ::close(current);
    if (next < 0) {
      errno = error;
      return -1;
    }
    current = next;
  }
  const int fd = open_no_link_at(current, parts.back().c_str(), flags, mode);
  const int error = errno;
  if (current != dir_fd) ::close(current);
  errno = error;
  return fd;
}

}  // namespace

int open_beneath(int dir_fd, const std::filesystem::path& relative, int flags, mode_t mode,
                 Resolution resolution) {
  std::vector<std::string> parts;
  if (!components_beneath(relative, parts)) {
    errno = EXDEV;
    return -1;
  }
  if (resolution == Resolution::Kernel) {
    std::string joined = parts.empty() ? "." : "";
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
    const int fd = open_by_kernel(dir_fd, joined, flags, mode);
    // Kernels before 5.6 lack the call, and some sandboxes refuse it: the walk does the same work.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
  }
  return open_by_walk(dir_fd, parts, flags, mode);
}

}  // namespace posix

namespace {

using posix::OwnedFd;

Result<int> open_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  return fd;
}

// The folder that holds `relative`, opened beneath `dir`, and the entry's own name there. A path that names
// `dir` itself names no entry in it.
Result<int> open_parent_beneath(const std::filesystem::path& dir, const std::filesystem::path& relative,
                                std::string& name) {
  name = relative.filename().native();
  if (name.empty() || name == "." || name == "..") return fail(os_error_text(EISDIR));
  const OwnedFd owned_dir(TRY(open_directory(dir)));
  const int parent =
      posix::open_beneath(owned_dir.get(), relative.parent_path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return std::unexpected(last_os_error());
  return parent;
}

// A listing of the folder open at `fd` (or the failure that gave -1), which owns `fd` from then on.
Result<DIR*> open_listing(int fd) {
  if (fd < 0) return std::unexpected(last_os_error());
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const Error error = last_os_error();
    ::close(fd);
    return std::unexpected(error);
  }
  return listing;
}

// Removes the directory `name` in `parent` with everything in it. Nothing inside is followed: a link is
// removed as the entry it is. The walk keeps one folder open at a time and climbs back through "..", so a
// tree of any depth costs neither stack nor descriptors; each folder climbed to must be the very one
// descended from, so a folder moved elsewhere meanwhile stops the removal instead of leading it outside.
Result<void> remove_tree(int parent, const std::string& name) {
  struct Level {
    std::string name;  // its name in the folder above
    dev_t device;
    ino_t inode;
    std::vector<std::string> folders;  // its subfolders still to be removed
  };
  std::vector<Level> levels;
  std::optional<OwnedFd> current;

  // Opens the folder `entry` in the current one (or in `parent` at the start), removes the files and links
  // in it and notes its subfolders.
  auto descend = [&](const std::string& entry) -> Result<void> {
    DIR* listing = TRY(open_listing(posix::open_folder_at(current ? current->get() : parent, entry.c_str())));
    const int fd = ::dirfd(listing);
    Level level{entry, 0, 0, {}};
    struct stat st {};
    Result<void> result;
    if (::fstat(fd, &st) != 0) result = std::unexpected(last_os_error());
    level.device = st.st_dev;
    level.inode = st.st_ino;
    // The names first, so that removing entries doesn't disturb the listing.
    std::vector<std::string> names;
    for (const dirent* item = ::readdir(listing); result && item != nullptr; item = ::readdir(listing)) {
      const std::string_view item_name = item->d_name;
      if (item_name != "." && item_name != "..") names.emplace_back(item_name);
    }
    for (std::string& item : names) {
      if (!result) break;
      if (::fstatat(fd, item.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result = std::unexpected(last_os_error());
      } else if (S_ISDIR(st.st_mode)) {
        level.folders.push_back(std::move(item));
      } else if (::unlinkat(fd, item.c_str(), 0) != 0) {
        result = std::unexpected(last_os_error());
      }
    }
    if (result) {
      const int own = ::dup(fd);
      if (own < 0)
        result = std::unexpected(last_os_error());
      else
        current.emplace(own);
    }
    ::closedir(listing);
    if (result) levels.push_back(std::move(level));
    return result;
  };

  if (auto first = descend(name); !first) return first;
  for (;;) {
    Level& level = levels.back();
    if (!level.folders.empty()) {
      const std::string next = std::move(level.folders.back());
      level.folders.pop_back();
      if (auto descended = descend(next); !descended) return descended;
      continue;
    }
    // The folder is empty now: climb to the one above and remove it there.
    const std::string done = std::move(level.name);
    levels.pop_back();
    if (levels.empty()) break;
    const int above = ::openat(current->get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (above < 0) return std::unexpected(last_os_error());
    current.emplace(above);
    struct stat st {};
    if (::fstat(current->get(), &st) != 0) return std::unexpected(last_os_error());
    if (st.st_dev != levels.back().device || st.st_ino != levels.back().inode)
      return fail(os_error_text(ENOENT));
    if (::unlinkat(current->get(), done.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_os_error());
  }
  current.reset();
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace

Result<std::string> read_file_beneath(const std::filesystem::path& dir,
                                      const std::filesystem::path& relative) {
  const OwnedFd owned_dir(TRY(open_directory(dir)));
  OwnedFd fd(posix::open_beneath(owned_dir.get(), relative, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(last_os_error());
  return posix::read_regular_file(fd.get());
}

Result<void> write_file_atomic_beneath(const std::filesystem::path& dir,
                                       const std::filesystem::path& relative, std::string_view bytes,
                                       bool owner_only) {
  std::string name;
  const OwnedFd parent(TRY(open_parent_beneath(dir, relative, name)));
  return posix::write_atomic_in(parent.get(), name, bytes, owner_only);
}

Result<void> create_directory_beneath(const std::filesystem::path& dir, const std::filesystem::path& relative,
                                      bool parents) {
  std::vector<std::string> parts;
  if (!posix::components_beneath(relative, parts)) return fail(os_error_text(EXDEV));
  std::optional<OwnedFd> current;
  current.emplace(TRY(open_directory(dir)));
  if (parts.empty()) return parents ? Result<void>() : fail(os_error_text(EEXIST));
  // One folder at a time, each opened without following a link before the next is made in it.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const char* part = parts[i].c_str();
    const bool last = i + 1 == parts.size();
    if ((parents || last) && ::mkdirat(current->get(), part, 0700) != 0 && (errno != EEXIST || !parents))
      return std::unexpected(last_os_error());
    const int next = posix::open_folder_at(current->get(), part);
    if (next < 0) {
      // Something that is no directory already has the name.
      if (last && errno == ENOTDIR) return fail(os_error_text(EEXIST));
      return std::unexpected(last_os_error());
    }
    current.emplace(next);
  }
  return {};
}

Result<void> remove_beneath(const std::filesystem::path& dir, const std::filesystem::path& relative,
                            bool recursive) {
  std::string name;
  const OwnedFd parent(TRY(open_parent_beneath(dir, relative, name)));
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(last_os_error());
  if (S_ISDIR(st.st_mode) && recursive) return remove_tree(parent.get(), name);
  if (::unlinkat(parent.get(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
    return std::unexpected(last_os_error());
  return {};
}

Result<void> rename_beneath(const std::filesystem::path& dir, const std::filesystem::path& from,
                            const std::filesystem::path& to) {
  std::string from_name;
  const OwnedFd from_fd(TRY(open_parent_beneath(dir, from, from_name)));
  std::string to_name;
  const OwnedFd to_fd(TRY(open_parent_beneath(dir, to, to_name)));
  if (::renameat(from_fd.get(), from_name.c_str(), to_fd.get(), to_name.c_str()) != 0)
    return std::unexpected(last_os_error());
  return {};
}

Result<std::vector<ListedEntry>> list_directory_beneath(const std::filesystem::path& dir,
                                                        const std::filesystem::path& relative) {
  const OwnedFd owned_dir(TRY(open_directory(dir)));
  DIR* listing =
      TRY(open_listing(posix::open_beneath(owned_dir.get(), relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  const int fd = ::dirfd(listing);
  std::vector<ListedEntry> entries;
  Result<std::vector<ListedEntry>> result;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) result = std::unexpected(last_os_error());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = std::unexpected(last_os_error());
      break;
    }
    const ListedEntry::Kind kind = S_ISREG(st.st_mode)   ? ListedEntry::Kind::File
                                   : S_ISDIR(st.st_mode) ? ListedEntry::Kind::Directory
                                   : S_ISLNK(st.st_mode) ? ListedEntry::Kind::Link
                                                         : ListedEntry::Kind::Other;
    entries.push_back(ListedEntry{std::string(name), kind});
  }
  ::closedir(listing);
  if (result) result = std::move(entries);
  return result;
}

}  // namespace orvane::platform
