// Opening an entry beneath a directory descriptor without following any link or leaving the directory: the
// POSIX core of read_file_beneath and write_file_atomic_beneath, open to tests on this system.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace orvane::platform::posix {

// How the path is resolved: by the kernel in one call (openat2) when it has it, or component by component.
enum class Resolution { Kernel, Walk };

// openat(dir_fd, relative, flags, mode) with every component resolved beneath `dir_fd` and none followed
// when it is a symbolic link (ELOOP); an absolute path or a ".." component fails with EXDEV. An empty path
// names `dir_fd`'s directory itself. The descriptor, or -1 with errno set. Kernel resolution falls back to
// the walk where the kernel (or a sandbox) refuses openat2.
int open_beneath(int dir_fd, const std::filesystem::path& relative, int flags, mode_t mode = 0,
                 Resolution resolution = Resolution::Kernel);

}  // namespace orvane::platform::posix
