// The page's way into the application log as a plugin.
#include "shell/plugins/log_plugin.h"

#include <optional>
#include <string>

#include "shell/plugins/plugin_args.h"

namespace orvane::shell::plugins {
namespace {

// Only exact lower-case names are accepted; "Warn" or "warning" is unknown and refused by call.
std::optional<log::Level> level_from_name(std::string_view name) {
  if (name == "error") return log::Level::Error;
  if (name == "warn") return log::Level::Warn;
  if (name == "info") return log::Level::Info;
  if (name == "debug") return log::Level::Debug;
  if (name == "trace") return log::Level::Trace;
  return std::nullopt;
}

}  // namespace

LogPlugin::LogPlugin(RecordSink sink) : sink_(std::move(sink)) {}

Result<nlohmann::json> LogPlugin::call(std::string_view command, const nlohmann::json& args) const {
  if (command != "log") return fail(unknown_command_text("log", command));
  const CallArgs call_args(command, args);
  const std::string level_name = TRY(call_args.string("level"));
  const auto level = level_from_name(level_name);
  if (!level)
    return fail("invalid args `level` for command `log`: unknown level \"" + level_name +
                "\", expected one of error, warn, info, debug, trace");
  const std::string message = TRY(call_args.string("message"));
  const std::optional<std::string> location = TRY(call_args.optional_string("location"));

  // An empty location counts as none, giving "webview" rather than "webview:".
  const std::string target = location && !location->empty() ? "webview:" + *location : "webview";
  // A record below the enabled level is dropped, yet the call still answers null. The level and
  // message are validated either way.
  if (log::log_enabled(*level)) sink_(*level, target, message);
  return nullptr;
}

void LogPlugin::handle(std::string_view command, const nlohmann::json& args, CallCompletion done) {
  complete_guarded(done, [&] { return call(command, args); });
}

}  // namespace orvane::shell::plugins
