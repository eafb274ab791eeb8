// Files written only at their end (the day's core log), and the local date that names them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace orvane::platform {

// An open file whose every write goes to its current end, also when other handles write to it at the
// same time. Owns its handle and closes it when dropped.
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Opens the file `relative` beneath the directory `dir` for appending, creating it (readable by the user
  // only) when missing; never truncates. It is resolved as those in files_beneath.h are:
  // no link on the way or at its own name is followed (ELOOP). Only a regular file is opened: anything
  // else fails with kNotRegularFileText, and a FIFO is never waited on. A file whose last line was cut
  // short (a kill or a full disk) gets its line feed first, so that the next lines stand on their own.
  // Other handles may read, write and delete the file while it is open.
  static Result<AppendFile> open(const std::filesystem::path& dir, const std::filesystem::path& relative);
  // The same for the file at `path`, resolved beneath the folder that holds it.
  static Result<AppendFile> open(const std::filesystem::path& path);

  // Writes all bytes at the end of the file, in one write where the system allows, so that lines of two
  // writers never mix.
  Result<void> append(std::string_view bytes);

 private:
  explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // a file descriptor on POSIX, a HANDLE on Windows
};

struct LocalDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

// Today's date in the local time zone.
LocalDate local_date_today();

}  // namespace orvane::platform
