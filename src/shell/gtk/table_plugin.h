// A host plugin made from a table of command bodies, each reading its arguments and answering a value.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "shell/host_plugin.h"
#include "shell/plugins/plugin_args.h"

namespace orvane::shell::gtk {

// Dispatches a command by its name to the body stored under that name; the module name is used
// both for routing and in the unknown-command error text.
class TablePlugin final : public HostPlugin {
 public:
  using Body = std::function<Result<nlohmann::json>(const plugins::CallArgs& args)>;

  TablePlugin(std::string module, std::map<std::string, Body, std::less<>> bodies)
      : module_(std::move(module)), bodies_(std::move(bodies)) {}

  std::string_view module() const override { return module_; }

  // Both branches hand `done` to complete_guarded along with a producer of the result, so an
  // unknown command and a failing body reach the page the same way, as an error result.
  void handle(std::string_view command, const nlohmann::json& args, CallCompletion done) override {
    const auto it = bodies_.find(command);
    if (it == bodies_.end()) {
      plugins::complete_guarded(done, [&]() -> Result<nlohmann::json> {
        return fail(plugins::unknown_command_text(module_, command));
      });
      return;
    }
    plugins::complete_guarded(done, [&] { return it->second(plugins::CallArgs(command, args)); });
  }

 private:
  std::string module_;
  // The transparent comparator std::less<> lets find() take the command's string_view directly,
  // without building a std::string for each call.
  std::map<std::string, Body, std::less<>> bodies_;
};

}  // namespace orvane::shell::gtk
