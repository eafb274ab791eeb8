// The page's own log lines and the logs directory.
#include "commands/logs.h"

#include "log/log.h"
#include "platform/paths.h"
#include "services/dirs.h"

namespace orvane::commands {
namespace {

// Every level goes through here with the same target, logs_target, which keeps the page's records
// apart from the program's own; the result is always success.
Result<void> page_line(log::Level level, std::string_view message) {
  log::emit_log_record(level, logs_target, message);
  return {};
}

}  // namespace

Result<void> info(std::string_view message) {
  return page_line(log::Level::Info, message);
}

Result<void> warn(std::string_view message) {
  return page_line(log::Level::Warn, message);
}

Result<void> error(std::string_view message) {
  return page_line(log::Level::Error, message);
}

Result<std::string> logs_dir(const App& app) {
  // TRY passes on a failure of get_logs_dir unchanged; otherwise the path is returned as text.
  return platform::path_text(TRY(services::get_logs_dir(app)));
}

}  // namespace orvane::commands
