// The host plugins bound to the window shell: app, window, event, opener, process and notifications.
#include "shell/gtk/window_plugins.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <limits>

#include "config/permissions.h"
#include "shell/events.h"
#include "shell/gtk/gtk_util.h"
#include "shell/gtk/table_plugin.h"
#include "shell/gtk/text_bounds.h"

namespace orvane::shell::gtk {
namespace {

using plugins::CallArgs;
using Json = nlohmann::json;

// A missing or non-string "label" passes its argument error on; a label with no widget becomes
// "window not found", so callers never get a null window.
Result<GtkWidget*> window_of(GtkShell& shell, const CallArgs& args) {
  Result<std::string> label = args.string("label");
  if (!label) return std::unexpected(label.error());
  GtkWidget* window = shell.window_widget(*label);
  if (window == nullptr) return fail("window not found");
  return window;
}

// A body that reads the window and answers from it.
TablePlugin::Body window_query(GtkShell& shell, std::function<Json(GtkWindow*)> query) {
  // Holds the shell by reference, so the shell must outlive the plugin table; the reader runs only
  // after the window was found, so it never sees null.
  return [&shell, query = std::move(query)](const CallArgs& args) -> Result<Json> {
    Result<GtkWidget*> window = window_of(shell, args);
    if (!window) return std::unexpected(window.error());
    return query(GTK_WINDOW(*window));
  };
}

// Answers in physical pixels by multiplying the GTK size by the scale factor: 800 by 600 at scale
// 2 answers 1600 by 1200.
Json size_of(GtkWindow* window, bool outer) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  int width = 0;
  int height = 0;
  // Frame extents, which include the decorations, exist only once the window is realized; before
  // that, and for the inner size, the plain window size is used.
  if (outer && gtk_widget_get_realized(GTK_WIDGET(window))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window)), &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(window, &width, &height);
  }
  return Json{{"width", width * scale}, {"height", height * scale}};
}

// An unrealized window has no GDK window, so every state flag reads false for it.
bool window_state_has(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & flag) != 0;
}

// A null theme means no override and gives an empty optional; only the exact strings "light" and
// "dark" are accepted, and anything else, including a number, is rejected with the expected
// variants named.
Result<std::optional<Theme>> read_theme(const CallArgs& args) {
  const Json& theme = args.raw("theme");
  if (theme.is_null()) return std::optional<Theme>();
  if (theme == "light") return std::optional<Theme>(Theme::Light);
  if (theme == "dark") return std::optional<Theme>(Theme::Dark);
  return fail(args.error_text("theme", "unknown variant, expected `light` or `dark`"));
}

// The name must be a string and must also pass is_valid_event_name; listen, unlisten and emit
// share this check, so a name accepted by one is accepted by all.
Result<std::string> read_event_name(const CallArgs& args) {
  Result<std::string> event = args.string("event");
  if (!event) return event;
  if (!is_valid_event_name(*event)) return std::unexpected(invalid_event_name_error(*event));
  return event;
}

// A null code exits with 0; otherwise the code must be an integer within int's range, so 3 gives
// 3, while 1.5 or 2^40 is rejected as not an i32.
Result<int> read_exit_code(const CallArgs& args) {
  const Json& code = args.raw("code");
  if (code.is_null()) return 0;
  if (code.is_number_integer() && code.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
      code.get<std::int64_t>() <= std::numeric_limits<int>::max())
    return static_cast<int>(code.get<std::int64_t>());
  return fail(args.type_error_text("code", code, "i32"));
}

// Launches the system's default handler for a URI without waiting for it.
Result<Json> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    // The message is copied into the text before the GError is freed, because the text reads
    // error->message; a launch that failed without a GError reports "unknown error".
    std::string text = "Failed to open " + uri + ": " + (error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return fail(text);
  }
  return Json(nullptr);
}

// The GFile is released as soon as its URI is taken; the URI string is owned by GCharPtr, and a
// null URI is reported as "not a path".
Result<std::string> file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GCharPtr uri(g_file_get_uri(file));
  g_object_unref(file);
  if (!uri) return fail("Failed to open " + path + ": not a path");
  return std::string(uri.get());
}

bool notification_service_available() {
  char* name = nullptr;
  char* vendor = nullptr;
  char* version = nullptr;
  char* spec_version = nullptr;
  // The server is queried only after the library has been initialised; otherwise the pointers stay
  // null, g_free ignores them, and the service counts as unavailable.
  const bool available =
      notify_is_initted() && notify_get_server_info(&name, &vendor, &version, &spec_version);
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(spec_version);
  return available;
}

}  // namespace

std::shared_ptr<HostPlugin> make_app_plugin(GtkShell& shell, AppIdentity identity) {
  // The identity is shared so that bundle_type can read it when called, while the text commands
  // copy their strings when the table is built.
  auto id = std::make_shared<AppIdentity>(std::move(identity));
  auto text = [](std::string value) {
    return [value](const CallArgs&) -> Result<Json> { return Json(value); };
  };
  // Acts only on the shell's own window: if its page window is gone, the call still resolves with
  // null, and the results of show and hide are dropped.
  auto set_all_visible = [&shell](bool visible) {
    return [&shell, visible](const CallArgs&) -> Result<Json> {
      const std::string label(shell.context().window.label);
      if (!shell.has_page_window(label)) return Json(nullptr);
      if (visible) {
        (void)shell.send_window_message(label, WindowMessage::Show);
      } else {
        (void)shell.hide_window(label);
      }
      return Json(nullptr);
    };
  };
  // The engine text is the WebKitGTK major, minor and micro numbers joined by dots, computed once
  // when the plugin is made.
  const std::string engine = "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                             std::to_string(webkit_get_minor_version()) + "." +
                             std::to_string(webkit_get_micro_version());
  return std::make_shared<TablePlugin>("app", std::map<std::string, TablePlugin::Body, std::less<>>{
                                                  {"version", text(id->version)},
                                                  {"name", text(id->name)},
                                                  {"identifier", text(id->identifier)},
                                                  {"shell_version", text(engine)},
                                                  {"bundle_type",
                                                   [id](const CallArgs&) -> Result<Json> {
                                                     // A program without a bundle type answers null
                                                     // instead of an empty string.
                                                     return id->bundle_type ? Json(*id->bundle_type)
                                                                            : Json(nullptr);
                                                   }},
                                                  {"app_show", set_all_visible(true)},
                                                  {"app_hide", set_all_visible(false)},
                                                  {"set_app_theme",
                                                   [&shell](const CallArgs& args) -> Result<Json> {
                                                     // A theme argument that is not accepted ends the
                                                     // call before the shell changes anything; a null
                                                     // theme goes to set_theme as an empty optional.
                                                     Result<std::optional<Theme>> theme = read_theme(args);
                                                     if (!theme) return std::unexpected(theme.error());
                                                     shell.set_theme(*theme);
                                                     return Json(nullptr);
                                                   }},
                                              });
}

std::shared_ptr<HostPlugin> make_window_plugin(GtkShell& shell) {
  auto act = [&shell](std::function<void(GtkWindow*)> action) {
    return window_query(shell, [action = std::move(action)](GtkWindow* window) {
      action(window);
      return Json(nullptr);
    });
  };
  // Turns a yes-or-no reading of the window into a JSON boolean.
  auto flag = [&shell](std::function<bool(GtkWindow*)> query) {
    return window_query(shell, [query = std::move(query)](GtkWindow* window) { return Json(query(window)); });
  };
  // For shell operations that take the label rather than a GTK window; their failure, such as an
  // unknown label, becomes the call's error, and success resolves with null.
  auto by_label = [&shell](std::function<Result<void>(const std::string&)> action) {
    return [action = std::move(action)](const CallArgs& args) -> Result<Json> {
      Result<std::string> label = args.string("label");
      if (!label) return std::unexpected(label.error());
      if (Result<void> done = action(*label); !done) return std::unexpected(done.error());
      return Json(nullptr);
    };
  };
  return std::make_shared<TablePlugin>(
      "window",
      std::map<std::string, TablePlugin::Body, std::less<>>{
          {"is_visible", flag([](GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)) == TRUE; })},
          {"show", by_label([&shell](const std::string& l) { return shell.send_window_message(l, WindowMessage::Show); })},
          {"set_focus",
           by_label([&shell](const std::string& l) { return shell.send_window_message(l, WindowMessage::SetFocus); })},
          {"hide", by_label([&shell](const std::string& l) { return shell.hide_window(l); })},
          {"close",
           by_label([&shell](const std::string& l) -> Result<void> {
             // Checked now, while the page still waits, so an unknown label is rejected; the
             // posted task copies the label because it runs after this call returns, and its
             // result is dropped.
             if (!shell.has_page_window(l)) return fail("window not found");
             // Closing destroys the web view that is waiting for this answer: do it once the answer is out.
             shell.post_to_main([&shell, l] { (void)shell.close_window(l); });
             return {};
           })},
          {"minimize", act([](GtkWindow* w) { gtk_window_iconify(w); })},
          {"title", window_query(shell, [](GtkWindow* w) {
             const char* title = gtk_window_get_title(w);
             // When no title was ever set, the page gets an empty string, not null.
             return Json(title != nullptr ? title : "");
           })},
          {"set_title",
           [&shell](const CallArgs& args) -> Result<Json> {
             Result<GtkWidget*> window = window_of(shell, args);
             if (!window) return std::unexpected(window.error());
             // The title is read from "value" and then from "title"; when both are absent, the
             // page receives the error of the "title" lookup.
             Result<std::string> title = args.string("value");
             if (!title) title = args.string("title");
             if (!title) return std::unexpected(title.error());
             // Titles are cut to max_title_bytes by bounded_text before GTK stores them.
             gtk_window_set_title(GTK_WINDOW(*window), bounded_text(*title, max_title_bytes).c_str());
             return Json(nullptr);
           }},
          {"set_minimizable", act([](GtkWindow*) {})},
          {"is_focused", flag([](GtkWindow* w) { return gtk_window_is_active(w) == TRUE; })},
          {"is_resizable", flag([](GtkWindow* w) { return gtk_window_get_resizable(w) == TRUE; })},
          {"is_maximizable", flag([](GtkWindow* w) { return gtk_window_get_resizable(w) == TRUE; })},
          {"is_minimizable", flag([](GtkWindow*) { return true; })},
          {"is_closable", flag([](GtkWindow* w) { return gtk_window_get_deletable(w) == TRUE; })},
          {"is_decorated", flag([](GtkWindow* w) { return gtk_window_get_decorated(w) == TRUE; })},
          {"is_enabled", flag([](GtkWindow* w) { return gtk_widget_get_sensitive(GTK_WIDGET(w)) == TRUE; })},
          {"is_maximized", flag([](GtkWindow* w) { return gtk_window_is_maximized(w) == TRUE; })},
          {"is_minimized", flag([](GtkWindow* w) { return window_state_has(w, GDK_WINDOW_STATE_ICONIFIED); })},
          {"is_fullscreen", flag([](GtkWindow* w) { return window_state_has(w, GDK_WINDOW_STATE_FULLSCREEN); })},
          {"is_always_on_top", flag([](GtkWindow* w) { return window_state_has(w, GDK_WINDOW_STATE_ABOVE); })},
          {"inner_size", window_query(shell, [](GtkWindow* w) { return size_of(w, false); })},
          {"outer_size", window_query(shell, [](GtkWindow* w) { return size_of(w, true); })},
          {"scale_factor", window_query(shell, [](GtkWindow* w) { return Json(gtk_widget_get_scale_factor(GTK_WIDGET(w))); })},
          {"theme", window_query(shell, [](GtkWindow*) {
             gboolean dark = FALSE;
             // This is the program-wide GTK dark preference, not a property of the window; the
             // label is still looked up first, so an unknown label fails.
             g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
             return Json(dark ? "dark" : "light");
           })},
          {"get_all_windows",
           [&shell](const CallArgs&) -> Result<Json> {
             // The answer is an array holding the shell's own label while its page window exists,
             // and an empty array otherwise.
             Json labels = Json::array();
             const std::string label(shell.context().window.label);
             if (shell.has_page_window(label)) labels.push_back(label);
             return labels;
           }},
      });
}

std::shared_ptr<HostPlugin> make_event_plugin(GtkShell& shell) {
  // Validates the name before sending, so an invalid name never reaches the page; the payload is
  // passed as given, null included, and a failed send becomes the call's error.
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
                      // The handler number is stored with the event, so the same pair registered
                      // twice stays one entry; the page gets the number back so it can pass it to
                      // unlisten.
                      Result<std::uint64_t> handler = args.unsigned_integer("handler");
                      if (!handler) return std::unexpected(handler.error());
                      shell.listeners().listen(*event, *handler);
                      return Json(*handler);
                    }},
                   {"unlisten",
                    [&shell](const CallArgs& args) -> Result<Json> {
                      Result<std::string> event = read_event_name(args);
                      if (!event) return std::unexpected(event.error());
                      // The handler number arrives under "eventId", not "handler"; removing a pair
                      // that was never registered changes nothing and still resolves with null.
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

std::shared_ptr<HostPlugin> make_opener_plugin() {
  // Opens the default handler for a file URI made from the path the page named, within the path scopes.
  auto open_file = [](std::function<std::string(const std::string&)> to_open) {
    // The scope check runs on the path the page named, before to_open changes it, so
    // reveal_item_in_dir is allowed or refused by the item and then opens its folder.
    return [to_open = std::move(to_open)](const CallArgs& args) -> Result<Json> {
      Result<std::string> path = args.string("path");
      if (!path) return std::unexpected(path.error());
      // The path scopes are looked up under the opener's path scope id; a path they don't allow is
      // refused before any URI is made or launched.
      const config::ScopeSet scopes = config::scope_lookup(config::open_path_scope_id, "opener");
      if (!config::scope_allows(scopes, "path", *path)) return fail("Not allowed to open path " + *path);
      Result<std::string> uri = file_uri(to_open(*path));
      if (!uri) return std::unexpected(uri.error());
      return launch_default(*uri);
    };
  };
  return std::make_shared<TablePlugin>(
      "opener", std::map<std::string, TablePlugin::Body, std::less<>>{
                    {"open_url",
                     [](const CallArgs& args) -> Result<Json> {
                       Result<std::string> url = args.string("url");
                       if (!url) return std::unexpected(url.error());
                       // URLs are checked against the opener's scopes without a scope id, under
                       // the "url" key, and go to the default handler unchanged once allowed.
                       const config::ScopeSet scopes = config::scope_lookup(std::nullopt, "opener");
                       if (!config::scope_allows(scopes, "url", *url))
                         return fail("Not allowed to open url " + *url);
                       return launch_default(*url);
                     }},
                    {"open_path", open_file([](const std::string& path) { return path; })},
                    {"reveal_item_in_dir", open_file([](const std::string& path) {
                       // g_path_get_dirname returns a new string, which GCharPtr frees after it is
                       // copied: "/data/report.txt" opens "/data".
                       return std::string(GCharPtr(g_path_get_dirname(path.c_str())).get());
                     })},
                });
}

std::shared_ptr<HostPlugin> make_process_plugin(GtkShell& shell, std::function<void()> before_restart) {
  return std::make_shared<TablePlugin>(
      "process", std::map<std::string, TablePlugin::Body, std::less<>>{
                     {"exit",
                      [&shell](const CallArgs& args) -> Result<Json> {
                        Result<int> code = read_exit_code(args);
                        if (!code) return std::unexpected(code.error());
                        // The answer goes out first; the loop ends on the next turn.
                        shell.post_to_main([&shell, code = *code] { shell.exit(code); });
                        return Json(nullptr);
                      }},
                     {"restart",
                      [&shell, before_restart](const CallArgs&) -> Result<Json> {
                        // Both before_restart and restart run on a later loop turn, after this
                        // call has resolved; before_restart may be empty and is then skipped.
                        shell.post_to_main([&shell, before_restart] {
                          if (before_restart) before_restart();
                          // Code past this line runs only when restart came back, so the returned
                          // error is logged as a failed restart; the page already got null.
                          const Error error = shell.restart();
                          log::emit_log_record(log::Level::Error, shell_log_target,
                                               "restart failed: " + error.text);
                        });
                        return Json(nullptr);
                      }},
                 });
}

Result<void> set_up_notifications(const std::string& app_name) {
  // Without a session bus the library still initialises; only showing fails, which the page learns as a
  // permission that is not granted.
  if (!notify_is_initted()) notify_init(app_name.c_str());
  return {};
}

std::shared_ptr<HostPlugin> make_notification_plugin(std::string app_name) {
  auto notify = [app_name](const CallArgs& args) -> Result<Json> {
    Result<std::optional<std::string>> title = args.optional_string("title");
    if (!title) return std::unexpected(title.error());
    Result<std::optional<std::string>> body = args.optional_string("body");
    if (!body) return std::unexpected(body.error());
    // An absent or empty title falls back to the app name, so every notification has a heading;
    // the title is cut to max_title_bytes and the body to max_body_bytes.
    const std::string heading =
        bounded_text(title->value_or("").empty() ? app_name : **title, max_title_bytes);
    NotifyNotification* notification = notify_notification_new(
        heading.c_str(), bounded_text(body->value_or(""), max_body_bytes).c_str(), nullptr);
    GError* error = nullptr;
    const bool shown = notify_notification_show(notification, &error);
    // The notification object is released right after the show attempt, whatever its outcome.
    g_object_unref(notification);
    if (!shown) {
      // The message is copied into the text before the GError is freed; a failure without a GError
      // reports "unknown".
      std::string text =
          std::string("Failed to show notification: ") + (error != nullptr ? error->message : "unknown");
      if (error != nullptr) g_error_free(error);
      return fail(text);
    }
    return Json(nullptr);
  };
  auto permission = [](const CallArgs&) -> Result<Json> {
    // The permission is granted exactly when the notification service answers, and this is asked
    // again on each call.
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
