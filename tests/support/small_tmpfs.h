// A small tmpfs mounted on a folder for the length of a test, to make a full disk on demand (Linux, root).
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace orvane::testing {

class SmallTmpfs {
 public:
  // Mounts a tmpfs of `kibibytes` on `folder`, made when missing. Check `mounted()`, and `why_not()` when
  // not.
  SmallTmpfs(const std::filesystem::path& folder, int kibibytes) : folder_(folder) {
    if (::geteuid() != 0) {
      why_not_ = "a tmpfs can be mounted only by root";
      return;
    }
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + std::to_string(kibibytes) + "k,mode=0700";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_not_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  // Lazily, so that a descriptor a thread still holds doesn't keep the mount (and the test's folder) busy.
  ~SmallTmpfs() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

  // Writes zeros into the file `name` until no byte more fits.
  void fill(const std::string& name = "filler") const {
    const int fd = ::open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const char block[4096] = {};
    // A short write takes what still fits; the write after it finds nothing left.
    while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {
    }
    if (fd >= 0) ::close(fd);
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace orvane::testing

#endif
