// The running core: the process-wide slot that owns its child process, and how the core is launched.
#include "services/supervisor.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/exit_watch.h"
#include "platform/paths.h"

namespace orvane::services {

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
  // The core never reads its input, and without logging its output goes nowhere, as it would from a
  // windowed program with no standard handles. Our own outputs may be a terminal that isn't read or a pipe
  // whose reader has gone (the elevation launcher's), where the core would stall or die at its first line.
  options.null_stdin = true;
  options.null_output = true;
  options.no_window = true;
  // A core that outlived its program would keep its adapter and routes, as administrator, with nothing
  // left to stop it. The page's commands start it on the control lane, whose thread lives as long as the
  // program.
  options.end_with_program = true;
  return platform::ChildProcess::spawn(options);
}

Result<void> watch_for_exit(const platform::ChildProcess& child, std::function<void()> on_exit) {
  platform::ExitWatch watch = TRY(platform::ExitWatch::open(child.id()));
  try {
    // Never joined: the thread ends with the child, and the watch closes with the thread.
    std::thread([watch = std::move(watch), on_exit = std::move(on_exit)] {
      if (watch.wait()) on_exit();
    }).detach();
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return {};
}

}  // namespace orvane::services
