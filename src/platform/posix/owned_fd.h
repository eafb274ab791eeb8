// A file descriptor with one owner, closed when its owner is done with it.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <utility>

#include "base/error.h"
#include "platform/os_error.h"

namespace orvane::platform::posix {

class OwnedFd {
 public:
  OwnedFd() = default;
  // Takes over `fd`; -1 (a failed open) owns nothing.
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  // open() and openat(), always close-on-exec: a child started by another thread meanwhile can't inherit
  // the descriptor. Owns nothing when the call fails, with errno set.
  static OwnedFd open(const char* path, int flags, mode_t mode = 0) {
    return OwnedFd(::open(path, flags | O_CLOEXEC, mode));
  }
  static OwnedFd open_at(int dir, const char* name, int flags, mode_t mode = 0) {
    return OwnedFd(::openat(dir, name, flags | O_CLOEXEC, mode));
  }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Closes the descriptor held (its error ignored) and takes over `fd`.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  // Closes now; a failed close of a written file can mean lost data, so it is an error.
  Result<void> close() {
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(last_os_error());
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace orvane::platform::posix
