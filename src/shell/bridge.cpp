// The page bridge: message reading, the permission check and the routing of each call.
#include "shell/bridge.h"

#include <atomic>
#include <exception>
#include <utility>

#include "json/reader.h"
#include "shell/events.h"

namespace orvane::shell {
namespace {

using config::plugin_prefix;

// A page message names a call by a non-negative whole number, as the page's counter produces them.
std::optional<std::uint64_t> read_id(const nlohmann::json& id) {
  if (id.is_number_unsigned()) return id.get<std::uint64_t>();
  if (id.is_number_integer() && id.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(id.get<std::int64_t>());
  return std::nullopt;
}

// Makes a sink that passes on the first answer only, so a faulty plugin can't answer a call twice.
AnswerSink answer_once(AnswerSink sink) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [answered, sink = std::move(sink)](PageAnswer answer) {
    if (answered->exchange(true)) return;
    try {
      sink(std::move(answer));
    } catch (...) {
      // The sink belongs to the window shell; a failure there has nowhere left to go.
    }
  };
}

}  // namespace

Result<PageCall> parse_page_message(std::string_view message) {
  // The envelope is written by the bridge's own page script, but any script in the page can post a message,
  // so it is read like everything else from outside: with the nesting limit. The arguments inside it stay
  // text, so that the command handler reads them with the program's JSON reader and its error texts.
  const Result<nlohmann::json> read = json::read_json(message);
  if (!read || !read->is_object()) return fail("page message is not a JSON object");
  const nlohmann::json& envelope = *read;
  const auto id = envelope.find("id");
  const auto cmd = envelope.find("cmd");
  if (id == envelope.end() || !read_id(*id)) return fail("page message has no call id");
  if (cmd == envelope.end() || !cmd->is_string()) return fail("page message has no command name");
  PageCall call;
  call.id = *read_id(*id);
  call.cmd = cmd->get<std::string>();
  if (const auto payload = envelope.find("payload"); payload != envelope.end()) {
    if (!payload->is_string()) return fail("page message payload is not text");
    call.payload = payload->get<std::string>();
    return call;
  }
  if (const auto bytes = envelope.find("bytes"); bytes != envelope.end()) {
    if (!bytes->is_array()) return fail("page message bytes are not an array");
    call.bytes = true;
    call.payload.reserve(bytes->size());
    for (const nlohmann::json& byte : *bytes) {
      if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
        return fail("page message bytes are not bytes");
      call.payload.push_back(static_cast<char>(byte.get<std::uint64_t>()));
    }
    return call;
  }
  // No arguments at all: an empty object.
  call.payload = "{}";
  return call;
}

std::optional<PluginCommand> split_plugin_command(std::string_view name) {
  if (!name.starts_with(plugin_prefix)) return std::nullopt;
  name.remove_prefix(plugin_prefix.size());
  const std::size_t bar = name.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  return PluginCommand{name.substr(0, bar), name.substr(bar + 1)};
}

PageAnswer reject_with(std::string_view text) {
  return PageAnswer{false, script_literal(std::string(text))};
}

void Bridge::add_plugin(std::shared_ptr<HostPlugin> plugin) {
  if (!plugin) return;
  std::string module(plugin->module());
  plugins_[std::move(module)] = std::move(plugin);
}

HostPlugin* Bridge::find_plugin(std::string_view module) const {
  const auto it = plugins_.find(std::string(module));
  return it == plugins_.end() ? nullptr : it->second.get();
}

void Bridge::handle_message(std::string_view message, const Caller& caller, AnswerSink answer) noexcept {
  try {
    Result<PageCall> call = parse_page_message(message);
    if (!call) return;
    route(std::move(*call), caller, std::move(answer));
  } catch (...) {
    // Out of memory while reading the message: it is dropped like any unreadable one.
  }
}

void Bridge::route(PageCall call, const Caller& caller, AnswerSink answer) noexcept {
  answer = answer_once(std::move(answer));
  try {
    // Only the page from our own asset store may call anything at all; the grants then decide the plugin
    // calls, while the program's own commands need none.
    if (caller.origin != config::Origin::Local) {
      answer(reject_with("Command " + call.cmd + " not allowed by ACL"));
      return;
    }
    Result<config::CallPermit> permit =
        config::check_page_call(call.cmd, caller.window_label, caller.webview_label, caller.origin);
    if (!permit) {
      answer(reject_with(permit.error().text));
      return;
    }
    if (std::optional<PluginCommand> target = split_plugin_command(call.cmd)) {
      route_to_plugin(call, *target, answer);
      return;
    }
    if (call.cmd.starts_with(plugin_prefix) || !command_handler_) {
      answer(reject_with("Command " + call.cmd + " not found"));
      return;
    }
    command_handler_(std::move(call), answer);
  } catch (const std::exception& e) {
    answer(reject_with(std::string("internal error: ") + e.what()));
  } catch (...) {
    answer(reject_with("internal error"));
  }
}

void Bridge::route_to_plugin(const PageCall& call, PluginCommand target, AnswerSink answer) {
  HostPlugin* plugin = find_plugin(target.module);
  if (plugin == nullptr) {
    answer(reject_with("plugin " + std::string(target.module) + " not found"));
    return;
  }
  if (call.bytes) {
    answer(reject_with("command " + std::string(target.command) +
                       " expected a JSON object but the IPC call used a bytes payload"));
    return;
  }
  // The nesting limit keeps every value a plugin gets, and so every copy and every writing of it, shallow.
  const Result<nlohmann::json> args = json::read_json(call.payload);
  if (!args) {
    answer(reject_with("command " + std::string(target.command) +
                       " received arguments that are not JSON: " + args.error().text));
    return;
  }
  plugin->handle(target.command, *args, [answer](CallOutcome outcome) {
    answer(PageAnswer{outcome.ok, script_literal(outcome.value)});
  });
}

}  // namespace orvane::shell
