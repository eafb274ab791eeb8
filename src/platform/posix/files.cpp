// Whole-file reads and writes, directories and listings by path through the POSIX calls, so that every
// failure carries its errno text.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/posix/owned_fd.h"
#include "platform/posix/whole_file.h"

namespace orvane::platform {
namespace {

using posix::OwnedFd;

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// 0 or the errno of a failed mkdir. Every folder the program creates is the user's own (data, profiles,
// logs), and the profiles in it hold server credentials, so new folders are for the user alone.
int make_directory(const std::filesystem::path& path) {
  return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
}

bool exists_as_directory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The process's file creation mask, read without changing it (umask() can only be read by setting it,
// which would race with files other threads create meanwhile). When it can't be read, the strictest.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Umask:")) continue;
    try {
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
    } catch (const std::exception&) {
      break;
    }
  }
  return 0077;
}

}  // namespace

namespace posix {

Result<void> write_atomic_in(int parent, const std::string& name, std::string_view bytes, bool owner_only) {
  std::string temp;
  int raw = -1;
  // The bytes may be credentials: until the file has taken the place of the old one it is the user's
  // alone, whatever the umask, so a write cut short at any point leaves nothing for others to read.
  // O_EXCL and O_NOFOLLOW on a name of our own keep someone else's file (or a link planted at the name)
  // from being written through.
  for (int attempt = 0; raw < 0; ++attempt) {
    temp = temporary_path_beside(name).native();
    raw = ::openat(parent, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0 && (errno != EEXIST || attempt >= 100)) return std::unexpected(last_os_error());
  }
  OwnedFd fd(raw);
  auto cleanup = [&](Error error) {
    ::unlinkat(parent, temp.c_str(), 0);
    return std::unexpected(std::move(error));
  };
  if (auto written = write_all(fd.get(), bytes); !written) return cleanup(written.error());
  // The permissions it is to have: the replaced file's, or a new file's.
  struct stat existing {};
  const bool replaces =
      ::fstatat(parent, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
  const mode_t mode = replaces ? existing.st_mode & 07777 : owner_only ? 0600 : 0666 & ~current_umask();
  // The data must be on disk before the rename makes it the file, or a crash could leave it empty.
  if (::fsync(fd.get()) != 0) return cleanup(last_os_error());
  if (::renameat(parent, temp.c_str(), parent, name.c_str()) != 0) return cleanup(last_os_error());
  // Only now, through the descriptor still open, the file gets its permissions. Should this fail, the file
  // holds the new content at the stricter 0600, which only keeps others out: the write still succeeded.
  if (mode != 0600) (void)::fchmod(fd.get(), mode);
  (void)fd.close();  // the bytes are on disk already
  return {};
}

Result<std::string> read_regular_file(int fd) {
  // Opened without blocking, so that a FIFO is not waited on; only a regular file is read at all.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFileText));
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace posix

Result<std::string> read_file(const std::filesystem::path& path) {
  OwnedFd fd = OwnedFd::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd.get() < 0) return std::unexpected(last_os_error());
  return posix::read_regular_file(fd.get());
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, bool owner_only) {
  OwnedFd fd = OwnedFd::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, owner_only ? 0600 : 0666);
  if (fd.get() < 0) return std::unexpected(last_os_error());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  return fd.close();
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, bool owner_only) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  OwnedFd parent = OwnedFd::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (parent.get() < 0) return std::unexpected(last_os_error());
  return posix::write_atomic_in(parent.get(), path.filename().native(), bytes, owner_only);
}

Result<void> create_directories(const std::filesystem::path& path) {
  if (path.empty()) return {};
  int error = make_directory(path);
  if (error == 0) return {};
  if (error == ENOENT && path.has_relative_path() && path.parent_path() != path) {
    // A parent is missing: make the parents, then try this one again.
    if (auto parents = platform::create_directories(path.parent_path()); !parents) return parents;
    error = make_directory(path);
    if (error == 0) return {};
  }
  // Someone else may have made it meanwhile, or it was there already: only a directory will do.
  if (exists_as_directory(path)) return {};
  return fail(os_error_text(error));
}

Result<void> file_metadata(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
  return {};
}

Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(last_os_error());
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) entries.emplace_back(std::unexpected(last_os_error()));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.emplace_back(std::filesystem::path(std::string(name)));
  }
  ::closedir(dir);
  return entries;
}

}  // namespace orvane::platform
