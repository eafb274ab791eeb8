// Where the external core program lives: "bin/orvane_core" beside the application's own executable.
#include "services/executable.h"

#include <string>

#include "log/log.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace orvane::services {
namespace {

// The target name under which the path below is logged.
constexpr std::string_view log_target = "orvane_app_lib::core::executable";

}  // namespace

std::string core_executable_name() {
  return "orvane_core" + std::string(platform::executable_suffix());
}

Result<std::filesystem::path> core_executable_path() {
  auto own = platform::running_executable_path();
  if (!own) return fail("Failed to locate the application's executable: " + own.error().text);
  // Built from the running executable's folder alone; whether the file exists is left to whoever
  // starts it.
  const std::filesystem::path path =
      own->parent_path() / "bin" / platform::path_from_text(core_executable_name());
  // Logged on every call, so each lookup leaves one info line.
  log::emit_log_record(log::Level::Info, log_target,
                       "path to core executable file: " + platform::path_text(path));
  return path;
}

}  // namespace orvane::services
