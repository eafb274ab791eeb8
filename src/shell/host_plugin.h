// A host plugin: the native side of one "plugin:MODULE|COMMAND" module that the page calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::shell {

// How a page call ends: a JSON value that resolves it, or a JSON value (as a rule a string) that rejects it.
struct CallOutcome {
  bool ok = true;
  nlohmann::json value;
};

// Receives the outcome of one call exactly once, from any thread; the shell posts it to the main loop.
using CallCompletion = std::function<void(CallOutcome)>;

class HostPlugin {
 public:
  virtual ~HostPlugin() = default;

  // The module name, e.g. "fs".
  virtual std::string_view module() const = 0;

  // Handles one command of the module with its JSON arguments (an object). Runs on the main thread; work
  // that may block hands itself to a worker and completes later. A command the module doesn't know is
  // rejected with a text of the plugin's choice. Must not throw.
  virtual void handle(std::string_view command, const nlohmann::json& args, CallCompletion done) = 0;
};

}  // namespace orvane::shell
