// The parts of a child process record that are the same on every system.
#include "platform/process.h"

#include <utility>

namespace orvane::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      process_(std::exchange(other.process_, -1)),
      thread_(std::exchange(other.thread_, -1)),
      ended_(other.ended_),
      exit_code_(other.exit_code_),
      stdout_(std::exchange(other.stdout_, std::nullopt)),
      stderr_(std::exchange(other.stderr_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, 0);
    process_ = std::exchange(other.process_, -1);
    thread_ = std::exchange(other.thread_, -1);
    ended_ = other.ended_;
    exit_code_ = other.exit_code_;
    stdout_ = std::exchange(other.stdout_, std::nullopt);
    stderr_ = std::exchange(other.stderr_, std::nullopt);
  }
  return *this;
}

}  // namespace orvane::platform
