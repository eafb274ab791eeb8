// The running core: the process-wide slot that owns its child process, and how the core is launched.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/process.h"

namespace orvane::core {

// The variable that the core is started with, set to "true".
inline constexpr std::string_view core_env_name = "ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS";

// `core_process`: nothing, or the one running core. Only the control commands touch it, each holding the
// mutex for its whole run.
struct CoreProcessSlot {
  std::mutex mutex;
  std::optional<platform::ChildProcess> child;
};

// The process-wide slot, created unlocked and empty on first use and kept until the process ends.
CoreProcessSlot& core_process();

// Starts the core: `core` with "run", "--disable-color", "-c" and the runtime configuration's path, the
// application's environment plus the core's variable, no console window. With `logging`, standard output
// and standard error are pipes for the output pumps; otherwise they are the application's own.
Result<platform::ChildProcess> launch_core(const std::filesystem::path& core,
                                           const std::filesystem::path& runtime_config, bool logging);

}  // namespace orvane::core
