// Waiting for a child's end from another thread, without reaping it: the record that owns the child
// (ChildProcess) stays the one that collects its exit.
#pragma once

#include <cstdint>
#include <utility>

#include "base/error.h"

namespace orvane::platform {

// A handle on one process that becomes ready when the process ends. Owns the handle (a pidfd on Linux, a
// process HANDLE on Windows) and closes it when dropped.
class ExitWatch {
 public:
  ExitWatch(ExitWatch&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  ExitWatch& operator=(ExitWatch&&) = delete;
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
  ~ExitWatch();

  // Opens a watch on the process `pid`. Call it while the caller's record still owns the child and has
  // not reaped it: only then does the id surely name that child and no later process.
  static Result<ExitWatch> open(std::uint32_t pid);

  // Blocks until the process has ended. The process is not reaped: its exit status stays for its owner.
  Result<void> wait() const;

 private:
  explicit ExitWatch(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

}  // namespace orvane::platform
