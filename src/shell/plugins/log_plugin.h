// The page's way into the application log as a plugin ("plugin:log|log"). The page's own logger uses the
// commands "info", "warn" and "error"; this is the general form, granted to the page as well.
//
//   log {level: "error" | "warn" | "info" | "debug" | "trace", message: string, location?: string} -> null
//
// The record's target is "webview", or "webview:" + location when the page names where it logs from.
#pragma once

#include <functional>
#include <string_view>

#include "log/log.h"
#include "shell/host_plugin.h"

namespace orvane::shell::plugins {

class LogPlugin final : public HostPlugin {
 public:
  using RecordSink = std::function<void(log::Level, std::string_view target, std::string_view message)>;

  // Records go to `sink`; by default the process-wide log facade.
  explicit LogPlugin(RecordSink sink = log::emit_log_record);

  std::string_view module() const override { return "log"; }
  void handle(std::string_view command, const nlohmann::json& args, CallCompletion done) override;

  Result<nlohmann::json> call(std::string_view command, const nlohmann::json& args) const;

 private:
  RecordSink sink_;
};

}  // namespace orvane::shell::plugins
