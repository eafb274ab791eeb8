// The host plugins that need the window shell itself: app, window, event, tray, menu, notification, opener
// and process. Each answers "plugin:MODULE|COMMAND" calls from the page on the main thread, and each is made
// in a file named after it (app_plugin.cpp, window_plugin.cpp, ...), but tray and menu, which share the
// page's menus, in tray.cpp.
//
//   app          version, name, identifier, shell_version, bundle_type -> text (bundle_type: null when none);
//                app_show, app_hide -> null; set_app_theme {theme: "light" | "dark" | null} -> null
//   window       {label, ...}: is_visible, show, hide, set_focus, close (without asking the page again),
//                title, set_title {title}, minimize, is_focused, is_resizable, is_maximizable,
//                is_minimizable, is_closable, is_decorated, is_maximized, is_minimized, is_fullscreen,
//                is_enabled, is_always_on_top, inner_size, outer_size ({width, height}, physical pixels),
//                scale_factor, theme, get_all_windows, set_minimizable
//   event        listen {event, handler} -> handler; unlisten {event, eventId};
//                emit / emit_to {event, payload}
//   menu         new {items: [{id, text}]} -> the menu's number; choosing an item sends "menu://item" {id}
//   tray         new {id, icon, title, tooltip, menu, showMenuOnLeftClick}; set_icon {id, icon: [bytes]},
//                set_title, set_tooltip, set_menu {id, menu}, set_show_menu_on_left_click {id, onLeft},
//                set_visible {id, visible}, remove_by_id {id}, get_by_id {id}; clicks send "tray://click"
//                {id, button, buttonState, kind}
//   notification is_permission_granted -> boolean; request_permission -> "granted" | "denied";
//                notify / show {title, body}
//   opener       open_url {url}, open_path {path}, reveal_item_in_dir {path}: the system's default handler,
//                within the opener's scopes
//   process      exit {code}; restart
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/gtk_shell.h"
#include "shell/host_plugin.h"

namespace orvane::shell::gtk {

struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;
  std::optional<std::string> bundle_type;
};

// The menus made by the page, shared by the menu and tray plugins.
class MenuStore;

std::shared_ptr<HostPlugin> make_app_plugin(GtkShell& shell, AppIdentity identity);
std::shared_ptr<HostPlugin> make_window_plugin(GtkShell& shell);
std::shared_ptr<HostPlugin> make_event_plugin(GtkShell& shell);
std::shared_ptr<MenuStore> make_menu_store(GtkShell& shell);
std::shared_ptr<HostPlugin> make_menu_plugin(std::shared_ptr<MenuStore> menus);
std::shared_ptr<HostPlugin> make_tray_plugin(GtkShell& shell, std::shared_ptr<MenuStore> menus);
std::shared_ptr<HostPlugin> make_opener_plugin();
// "exit" and "restart". A restart replaces the program's image in the same process, so nothing that the
// running image started ends with it: `before_restart` ends that first.
std::shared_ptr<HostPlugin> make_process_plugin(GtkShell& shell, std::function<void()> before_restart);

// Notifications: the set-up connects to the notification service's library; an absent service is no
// failure, permission then answers "not granted".
std::shared_ptr<HostPlugin> make_notification_plugin(std::string app_name);
Result<void> set_up_notifications(const std::string& app_name);

}  // namespace orvane::shell::gtk
