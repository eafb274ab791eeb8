// The running core: the process-wide slot that owns its child process, and how the core is launched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/process.h"

namespace orvane::services {

// The variable that the core is started with, set to "true".
inline constexpr std::string_view core_env_name = "ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS";

// `core_process`: nothing, or the one running core. Only the control commands and the waiter on the core's
// end touch it, each holding the mutex for its whole run.
struct CoreProcessSlot {
  std::mutex mutex;
  std::optional<platform::ChildProcess> child;
  // How many cores have been stored in the slot: a waiter compares it with the number its core got, so a
  // core that was stopped and replaced meanwhile is not mistaken for its own.
  std::uint64_t stored = 0;
};

// The process-wide slot, created unlocked and empty on first use and kept until the process ends.
CoreProcessSlot& core_process();

// Starts the core: `core` with "run", "--disable-color", "-c" and the runtime configuration's path, the
// application's environment plus the core's variable, no console window, standard input the null device.
// With `logging`, standard output and standard error are pipes for the output pumps; otherwise they are
// the null device.
Result<platform::ChildProcess> launch_core(const std::filesystem::path& core,
                                           const std::filesystem::path& runtime_config, bool logging);

// Calls `on_exit` on a thread of its own once `child` has ended, whether by itself or killed. The child
// is not reaped: that stays with its record. Call it while the record still owns the child. Fails when
// no watch or thread can be had; the end is then noticed only when someone asks.
Result<void> watch_for_exit(const platform::ChildProcess& child, std::function<void()> on_exit);

}  // namespace orvane::services
