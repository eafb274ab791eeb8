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
  std::string event = TRY(args.string("event"));
  if (!is_valid_event_name(event)) return std::unexpected(invalid_event_name_error(event));
  return event;
}

}  // namespace

// Shared by emit and emit_to; the payload goes on as raw JSON of any kind, and a failed emit comes
// back as the call's error.
std::shared_ptr<HostPlugin> make_event_plugin(GtkShell& shell) {
  auto emit = [&shell](const CallArgs& args) -> Result<Json> {
    const std::string event = TRY(read_event_name(args));
    TRY(shell.emit_event_json(event, args.raw("payload")));
    return Json(nullptr);
  };
  return std::make_shared<TablePlugin>(
      "event", std::map<std::string, TablePlugin::Body, std::less<>>{
                   {"listen",
                    [&shell](const CallArgs& args) -> Result<Json> {
                      const std::string event = TRY(read_event_name(args));
                      // The page picks the handler id; it is answered back unchanged so that the
                      // page can later pass it to unlisten.
                      const std::uint64_t handler = TRY(args.unsigned_integer("handler"));
                      shell.listeners().listen(event, handler);
                      return Json(handler);
                    }},
                   {"unlisten",
                    [&shell](const CallArgs& args) -> Result<Json> {
                      const std::string event = TRY(read_event_name(args));
                      // The id is read here from "eventId", not "handler": it is the value that
                      // listen answered.
                      const std::uint64_t handler = TRY(args.unsigned_integer("eventId"));
                      shell.listeners().unlisten(event, handler);
                      return Json(nullptr);
                    }},
                   // There is one page: whatever the target of emit_to, it is the page that listens.
                   {"emit", emit},
                   {"emit_to", emit},
               });
}

}  // namespace orvane::shell::gtk
