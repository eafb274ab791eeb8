// The running core: the process-wide slot that owns its child process, and how the core is launched.
#include "core/supervisor.h"

#include <string>

#include "platform/paths.h"

namespace orvane::core {

CoreProcessSlot& core_process() {
  // Never destroyed: a core that still runs when the program ends is left running, not reaped or killed
  // by a destructor on the way out.
  static CoreProcessSlot* const slot = new CoreProcessSlot;
  return *slot;
}

Result<platform::ChildProcess> launch_core(const std::filesystem::path& core,
                                           const std::filesystem::path& runtime_config, bool logging) {
  platform::SpawnOptions options;
  options.program = core;
  options.args = {"run", "--disable-color", "-c", platform::path_text(runtime_config)};
  options.added_env = {{std::string(core_env_name), "true"}};
  options.pipe_output = logging;
  options.no_window = true;
  // A core that outlived its program would keep its adapter and routes, as administrator, with nothing
  // left to stop it. The commands start it on the main thread, which lives as long as the program.
  options.end_with_program = true;
  return platform::ChildProcess::spawn(options);
}

}  // namespace orvane::core
