// The web view in the main window: its settings, the page script and message handler, the navigations it
// refuses, and for automation builds the view that a WebDriver session asks for.
#include "shell/gtk/gtk_shell_state.h"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/gtk/gtk_util.h"
#include "shell/page_script.h"

namespace orvane::shell::gtk {
namespace {

// Software GL is all these machines have: with accelerated compositing off the process tree needs about
// 50 MB less (the web process drops from about 155 to 105 MB) and the window shows as fast (bench/shell).
// WebDriver's screenshots wait for a compositing update that never comes with compositing off, so the test
// build for automation keeps WebKit's default, unless it is built to measure the shipped drawing.
#if defined(ORVANE_AUTOMATION) && !defined(ORVANE_SHIPPED_COMPOSITING)
constexpr WebKitHardwareAccelerationPolicy acceleration_policy =
    WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
#else
constexpr WebKitHardwareAccelerationPolicy acceleration_policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
#endif

// The window's page is an application path; "index.html" is the document served for "/", and the page's
// router expects to start there.
std::string entry_path(std::string_view url) {
  while (url.starts_with('/')) url.remove_prefix(1);
  if (url == "index.html") return "/";
  return "/" + std::string(url);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  bool refuse = false;
  guarded("navigation policy", [&] {
    // New windows never open; links meant for the browser were handed to the opener by the page script.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      refuse = true;
      return;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The web view holds the application's own page only: a page from elsewhere would get its bridge.
    const std::string_view target = uri != nullptr ? uri : "";
    if (is_page_uri(target) || target.starts_with("about:")) return;
    refuse = true;
    log_debug("refused a navigation away from the application's page: " + std::string(target));
  });
  if (!refuse) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

}  // namespace

void GtkShell::Gtk::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<Gtk*>(data);
  guarded("web view close", [&] {
    self->closing = true;
    if (self->window != nullptr) gtk_widget_destroy(self->window);
  });
}

WebKitWebView* GtkShell::Gtk::create_view(bool controlled_by_automation) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = page_bridge_script(shell.context_.os_values);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string signal = "script-message-received::" + std::string(message_handler_name);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content,
                                                              std::string(message_handler_name).c_str());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, acceleration_policy);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto* created = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings", settings,
      "is-controlled-by-automation", controlled_by_automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  const config::WindowConfig& config = shell.context_.window;
  gtk_widget_set_size_request(GTK_WIDGET(created), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  g_signal_connect(created, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(created, "create", G_CALLBACK(on_create), this);
  g_signal_connect(created, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(created, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(created));
  gtk_widget_show(GTK_WIDGET(created));
  view = created;
  webkit_web_view_load_uri(view, page_uri(entry_path(config.url)).c_str());
  return view;
}

#ifdef ORVANE_AUTOMATION
WebKitWebView* GtkShell::Gtk::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<Gtk*>(data);
  WebKitWebView* result = self->view;
  guarded("automation web view", [&] {
    if (self->view == nullptr && self->window != nullptr) result = self->create_view(true);
  });
  return result;
}

void GtkShell::Gtk::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                          gpointer data) {
  auto* self = static_cast<Gtk*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->shell.context_.product_name.c_str());
  webkit_application_info_set_version(info, 0, 11, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}
#endif

}  // namespace orvane::shell::gtk
