// The notification plugin: notifications through the notification service, and whether it can show them.
#include "shell/gtk/window_plugins.h"

#include <libnotify/notify.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/table_plugin.h"
#include "shell/gtk/text_bounds.h"

namespace orvane::shell::gtk {
namespace {

using plugins::CallArgs;
using Json = nlohmann::json;

// Available only when the library is initialised and the server info query succeeds; the four
// strings it may fill are freed either way.
bool notification_service_available() {
  char* name = nullptr;
  char* vendor = nullptr;
  char* version = nullptr;
  char* spec_version = nullptr;
  const bool available =
      notify_is_initted() && notify_get_server_info(&name, &vendor, &version, &spec_version);
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(spec_version);
  return available;
}

}  // namespace

// Initialises the library only once, however often called, and always answers success.
Result<void> set_up_notifications(const std::string& app_name) {
  // Without a session bus the library still initialises; only showing fails, which the page learns as a
  // permission that is not granted.
  if (!notify_is_initted()) notify_init(app_name.c_str());
  return {};
}

std::shared_ptr<HostPlugin> make_notification_plugin(std::string app_name) {
  // The application name is copied into the body and serves as the heading when the page gives no
  // title.
  auto notify = [app_name](const CallArgs& args) -> Result<Json> {
    const std::optional<std::string> title = TRY(args.optional_string("title"));
    const std::optional<std::string> body = TRY(args.optional_string("body"));
    // A missing or empty title both fall back to the app name; title and body are cut to their
    // byte limits before the notification is made.
    const std::string heading = bounded_text(title.value_or("").empty() ? app_name : *title, max_title_bytes);
    NotifyNotification* notification = notify_notification_new(
        heading.c_str(), bounded_text(body.value_or(""), max_body_bytes).c_str(), nullptr);
    GError* error = nullptr;
    // The notification is released right after the show; on failure the error's message is copied
    // into the text before the error is freed.
    const bool shown = notify_notification_show(notification, &error);
    g_object_unref(notification);
    if (!shown) {
      std::string text =
          std::string("Failed to show notification: ") + (error != nullptr ? error->message : "unknown");
      if (error != nullptr) g_error_free(error);
      return fail(text);
    }
    return Json(nullptr);
  };
  // Asks nothing of the user: both request_permission and permission_state answer "granted" or
  // "denied" from the service's availability at call time, while is_permission_granted answers the
  // same check as a boolean.
  auto permission = [](const CallArgs&) -> Result<Json> {
    return Json(notification_service_available() ? "granted" : "denied");
  };
  return std::make_shared<TablePlugin>(
      "notification",
      std::map<std::string, TablePlugin::Body, std::less<>>{
          {"is_permission_granted",
           [](const CallArgs&) -> Result<Json> { return Json(notification_service_available()); }},
          {"request_permission", permission},
          {"permission_state", permission},
          {"notify", notify},
          {"show", notify},
      });
}

}  // namespace orvane::shell::gtk
