// The page bridge: reads the page's call messages and routes each call to a host plugin or to the program's
// command handler, after the permission check. Every call is answered exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "config/permissions.h"
#include "shell/host_plugin.h"

namespace orvane::shell {

// One call as the page sent it. The payload is the JSON text of the named arguments, or raw bytes when the
// page passed a byte array instead of an object.
struct PageCall {
  std::uint64_t id = 0;
  std::string cmd;
  bool bytes = false;
  std::string payload;
};

// Who is calling: the window and web view labels, and whether the page came from our own asset store.
struct Caller {
  std::string window_label;
  std::string webview_label;
  config::Origin origin = config::Origin::Remote;
};

// The answer to one call: `ok` resolves it with the JSON text, otherwise the JSON text rejects it.
struct PageAnswer {
  bool ok = false;
  std::string json;
};

// Receives the answer of one call, from any thread.
using AnswerSink = std::function<void(PageAnswer)>;

// The program's own commands: handles `call` and answers it through the sink exactly once, or answers
// "Command {name} not found" itself when no command has the name.
using CommandHandler = std::function<void(PageCall call, AnswerSink answer)>;

// Reads one message of the page. The message is a JSON object: {"id": N, "cmd": NAME, "payload": JSON
// TEXT} or, for raw bytes, {"id": N, "cmd": NAME, "bytes": [0-255, ...]}. Fails for anything else; such a
// message carries no usable id and gets no answer.
Result<PageCall> parse_page_message(std::string_view message);

// Splits "plugin:MODULE|COMMAND"; none when the name has another form.
struct PluginCommand {
  std::string_view module;
  std::string_view command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view name);

// A rejection with an error text.
PageAnswer reject_with(std::string_view text);

class Bridge {
 public:
  Bridge() = default;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Later registrations of the same module replace earlier ones.
  void add_plugin(std::shared_ptr<HostPlugin> plugin);
  HostPlugin* find_plugin(std::string_view module) const;
  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }

  // Handles one raw message from the page. Never throws; a message that can't be read is dropped.
  void handle_message(std::string_view message, const Caller& caller, AnswerSink answer) noexcept;

  // Routes one parsed call: the permission check, then the plugin or the command handler.
  void route(PageCall call, const Caller& caller, AnswerSink answer) noexcept;

 private:
  void route_to_plugin(const PageCall& call, PluginCommand target, AnswerSink answer);

  std::unordered_map<std::string, std::shared_ptr<HostPlugin>> plugins_;
  CommandHandler command_handler_;
};

}  // namespace orvane::shell
