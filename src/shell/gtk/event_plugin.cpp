// The event plugin: the page's listeners, registered and dropped by event name, and events the page emits.
#include "shell/gtk/window_plugins.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "shell/events.h"
#include "shell/gtk/table_plugin.h"

namespace orvane::shell::gtk {
namespace {

using plugins::CallArgs;
using Json = nlohmann::json;

Result<std::string> read_event_name(const CallArgs& args) {
  Result<std::string> event = args.string("event");
  if (!event) return event;
  if (!is_valid_event_name(*event)) return std::unexpected(invalid_event_name_error(*event));
  return event;
}

}  // namespace

std::shared_ptr<HostPlugin> make_event_plugin(GtkShell& shell) {
  auto emit = [&shell](const CallArgs& args) -> Result<Json> {
    Result<std::string> event = read_event_name(args);
    if (!event) return std::unexpected(event.error());
    if (Result<void> sent = shell.emit_event_json(*event, args.raw("payload")); !sent)
      return std::unexpected(sent.error());
    return Json(nullptr);
  };
  return std::make_shared<TablePlugin>(
      "event", std::map<std::string, TablePlugin::Body, std::less<>>{
                   {"listen",
                    [&shell](const CallArgs& args) -> Result<Json> {
                      Result<std::string> event = read_event_name(args);
                      if (!event) return std::unexpected(event.error());
                      Result<std::uint64_t> handler = args.unsigned_integer("handler");
                      if (!handler) return std::unexpected(handler.error());
                      shell.listeners().listen(*event, *handler);
                      return Json(*handler);
                    }},
                   {"unlisten",
                    [&shell](const CallArgs& args) -> Result<Json> {
                      Result<std::string> event = read_event_name(args);
                      if (!event) return std::unexpected(event.error());
                      Result<std::uint64_t> handler = args.unsigned_integer("eventId");
                      if (!handler) return std::unexpected(handler.error());
                      shell.listeners().unlisten(*event, *handler);
                      return Json(nullptr);
                    }},
                   // There is one page: whatever the target of emit_to, it is the page that listens.
                   {"emit", emit},
                   {"emit_to", emit},
               });
}

}  // namespace orvane::shell::gtk
