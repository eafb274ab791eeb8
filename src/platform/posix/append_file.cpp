// Append-only files on POSIX: O_APPEND descriptors opened beneath a folder, and the local date from
// localtime_r.
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/posix/open_beneath.h"
#include "platform/posix/owned_fd.h"

namespace orvane::platform {

// The self-move guard keeps the descriptor from being closed under itself, and `other` is left at
// -1 so that its destructor closes nothing.
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<AppendFile> AppendFile::open(const std::filesystem::path& dir, const std::filesystem::path& relative) {
  const posix::OwnedFd dir_fd = posix::OwnedFd::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (!dir_fd) return std::unexpected(last_os_error());
  // Read access too, for the last byte. Without blocking, so that a FIFO's open doesn't wait for a reader.
  const int fd = posix::open_beneath(dir_fd.get(), relative,
                                     O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return std::unexpected(last_os_error());
  // Wrapped before the checks below, so that every early return closes the descriptor.
  AppendFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFileText));
  // The default of '\n' means an empty file gets no newline; a file ending in "abc" gets one, so
  // the next append starts on a line of its own.
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) < 0) return std::unexpected(last_os_error());
  if (last != '\n') TRY(file.append("\n"));
  return file;
}

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
  // A bare name such as "log.txt" is opened beneath ".".
  return open(path.has_parent_path() ? path.parent_path() : ".", path.filename());
}

Result<void> AppendFile::append(std::string_view bytes) {
  // write may take only part of the bytes, so the rest is written again; an interrupted write is
  // retried.
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

LocalDate local_date_today() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  // tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 becomes month 1.
  return LocalDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

}  // namespace orvane::platform
