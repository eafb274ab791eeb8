// Waiting for a child's end on Linux: a pidfd, which becomes readable when the process ends and names
// that one process even after its id is reused.
#include "platform/exit_watch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace orvane::platform {

ExitWatch::~ExitWatch() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<ExitWatch> ExitWatch::open(std::uint32_t pid) {
  // pidfds are close-on-exec from birth, so no core started later inherits one.
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return std::unexpected(last_os_error());
  return ExitWatch(static_cast<std::intptr_t>(fd));
}

Result<void> ExitWatch::wait() const {
  pollfd entry{static_cast<int>(handle_), POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, -1);
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return std::unexpected(last_os_error());
  }
}

}  // namespace orvane::platform
