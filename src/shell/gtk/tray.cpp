// The tray icon and the page's menus. The icon is a GtkStatusIcon: on X11 trays (XEmbed) it reports the
// left and right buttons' presses and releases, which the page's click handling needs; a StatusNotifierItem
// icon would give a menu only. With no tray at all (a bare X server) the icon simply stays unseen.
#include <gtk/gtk.h>

#include <map>
#include <vector>

#include "shell/gtk/gtk_util.h"
#include "shell/gtk/table_plugin.h"
#include "shell/gtk/text_bounds.h"
#include "shell/gtk/window_plugins.h"

// GtkStatusIcon is deprecated in GTK 3 in favour of desktop-specific trays, but it is the one GTK 3 API
// that delivers the clicks we need; its warnings are silenced in this file alone.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace orvane::shell::gtk {

using plugins::CallArgs;
using Json = nlohmann::json;

// A missing or non-string id or text is stored as an empty string; the id comes back to the page
// when the item is chosen, and the text is shown cut to max_title_bytes.
struct MenuItem {
  std::string id;
  std::string text;
};

// Shared by the menu plugin, which adds item lists, and the tray plugin, which builds GTK menus
// from them; nothing here removes an entry, and each build makes a new GtkMenu, so one rid can
// back several icons.
class MenuStore {
 public:
  explicit MenuStore(GtkShell& shell) : shell_(shell) {}

  std::uint64_t add(std::vector<MenuItem> items) {
    // Post-increment: the first menu gets rid 1, the next gets 2, and no rid is handed out twice.
    const std::uint64_t rid = next_rid_++;
    menus_[rid] = std::move(items);
    return rid;
  }

  bool contains(std::uint64_t rid) const { return menus_.contains(rid); }

  // A new GTK menu for `rid`, floating reference sunk: the caller owns it. Choosing an item sends
  // "menu://item" {id} to the page.
  GtkWidget* build(std::uint64_t rid) {
    const auto it = menus_.find(rid);
    if (it == menus_.end()) return nullptr;
    GtkWidget* menu = gtk_menu_new();
    // Takes ownership of the floating reference; TrayPlugin::release_menu later destroys the menu
    // and then drops this reference.
    g_object_ref_sink(menu);
    for (const MenuItem& item : it->second) {
      GtkWidget* entry = gtk_menu_item_new_with_label(bounded_text(item.text, max_title_bytes).c_str());
      // One context per item, on the heap; the destroy notify passed below frees it when the
      // handler is disconnected, which happens when its menu item is finalized.
      auto* context = new ItemContext{&shell_, item.id};
      g_signal_connect_data(
          entry, "activate", G_CALLBACK(on_activate), context,
          [](gpointer data, GClosure*) { delete static_cast<ItemContext*>(data); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    return menu;
  }

 private:
  struct ItemContext {
    GtkShell* shell;
    std::string id;
  };

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* context = static_cast<ItemContext*>(data);
    guarded("menu item", [&] {
      (void)context->shell->emit_event_json("menu://item", Json{{"id", context->id}});
    });
  }

  GtkShell& shell_;
  std::map<std::uint64_t, std::vector<MenuItem>> menus_;
  std::uint64_t next_rid_ = 1;
};

namespace {

// A null or missing "items" gives an empty menu; a non-array, or any element that is not an
// object, fails the whole call. Example: [{"id":7,"text":"Quit"}] yields id "" and text "Quit".
Result<std::vector<MenuItem>> read_items(const CallArgs& args) {
  const Json& items = args.raw("items");
  std::vector<MenuItem> out;
  if (items.is_null()) return out;
  if (!items.is_array()) return fail(args.type_error_text("items", items, "a sequence"));
  for (const Json& item : items) {
    if (!item.is_object()) return fail(args.type_error_text("items", item, "a map"));
    const auto id = item.find("id");
    const auto text = item.find("text");
    MenuItem entry;
    if (id != item.end() && id->is_string()) entry.id = id->get<std::string>();
    if (text != item.end() && text->is_string()) entry.text = text->get<std::string>();
    out.push_back(std::move(entry));
  }
  return out;
}

// One icon of the page, its GTK object and what the page set on it.
struct TrayIcon {
  std::string id;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
  bool show_menu_on_left = true;
  GtkShell* shell = nullptr;
};

// GDK numbers the buttons 1, 2 and 3 for left, middle and right; any other number is reported as
// "Other".
std::string button_name(guint button) {
  switch (button) {
    case 1:
      return "Left";
    case 2:
      return "Middle";
    case 3:
      return "Right";
    default:
      return "Other";
  }
}

class TrayPlugin final : public HostPlugin {
 public:
  TrayPlugin(GtkShell& shell, std::shared_ptr<MenuStore> menus) : shell_(shell), menus_(std::move(menus)) {}

  ~TrayPlugin() override {
    for (auto& [id, tray] : icons_) release(*tray);
  }

  std::string_view module() const override { return "tray"; }

  void handle(std::string_view command, const nlohmann::json& args, CallCompletion done) override {
    plugins::complete_guarded(done, [&]() -> Result<Json> { return call(command, CallArgs(command, args)); });
  }

 private:
  // A triple press sends nothing. A double press is sent as a "Down" DoubleClick, and releases are
  // sent as "Up". The menu opens only on a plain press. Returning FALSE lets GTK go on handling
  // the event.
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* tray = static_cast<TrayIcon*>(data);
    guarded("tray click", [&] {
      const bool release = event->type == GDK_BUTTON_RELEASE;
      const bool double_click = event->type == GDK_2BUTTON_PRESS;
      if (event->type == GDK_3BUTTON_PRESS) return;
      Json click{{"id", tray->id},
                 {"button", button_name(event->button)},
                 {"buttonState", release ? "Up" : "Down"},
                 {"kind", double_click ? "DoubleClick" : "Click"},
                 {"position", {{"x", event->x_root}, {"y", event->y_root}}}};
      (void)tray->shell->emit_event_json("tray://click", std::move(click));
      // Example: button 3 always opens the menu; button 1 opens it only while show_menu_on_left is
      // true, which is the default; button 2 never does.
      const bool opens_menu = event->button == 3 || (event->button == 1 && tray->show_menu_on_left);
      if (opens_menu && event->type == GDK_BUTTON_PRESS && tray->menu != nullptr)
        gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), reinterpret_cast<GdkEvent*>(event));
    });
    return FALSE;
  }

  // Hides the icon before dropping the reference, then frees the menu; the fields are set to null,
  // so a second call does nothing.
  static void release(TrayIcon& tray) {
    if (tray.icon != nullptr) {
      gtk_status_icon_set_visible(tray.icon, FALSE);
      g_object_unref(tray.icon);
      tray.icon = nullptr;
    }
    release_menu(tray);
  }

  static void release_menu(TrayIcon& tray) {
    if (tray.menu != nullptr) {
      // gtk_widget_destroy tears the menu down, while the unref drops the reference that build()
      // sank, so both calls are needed.
      gtk_widget_destroy(tray.menu);
      g_object_unref(tray.menu);
      tray.menu = nullptr;
    }
  }

  Result<TrayIcon*> find(const CallArgs& args) {
    const std::string id = TRY(args.string("id"));
    const auto it = icons_.find(id);
    if (it == icons_.end()) return fail("tray icon not found: " + id);
    return it->second.get();
  }

  // A null or missing key leaves the current icon as it is; the bytes are set on the icon only if
  // they decode as a PNG.
  Result<void> set_icon(TrayIcon& tray, const CallArgs& args, std::string_view key) {
    if (args.raw(key).is_null()) return {};
    const std::string bytes = TRY(args.bytes(key));
    GdkPixbuf* pixbuf = pixbuf_from_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (pixbuf == nullptr) return fail("the tray icon is not a PNG image");
    gtk_status_icon_set_from_pixbuf(tray.icon, pixbuf);
    g_object_unref(pixbuf);
    return {};
  }

  // The old menu is released first, so a null value clears it and a failed lookup also leaves the
  // icon with no menu; a negative or fractional id, or one never added, gives "menu not found".
  Result<void> set_menu(TrayIcon& tray, const Json& menu) {
    release_menu(tray);
    if (menu.is_null()) return {};
    if (!menu.is_number_unsigned() || !menus_->contains(menu.get<std::uint64_t>()))
      return fail("menu not found");
    tray.menu = menus_->build(menu.get<std::uint64_t>());
    return {};
  }

  // A missing value leaves the text as it is; titles are cut to 1024 bytes and tooltips to 8192.
  Result<void> set_text(TrayIcon& tray, const CallArgs& args, std::string_view key, bool title) {
    const std::optional<std::string> text = TRY(args.optional_string(key));
    if (!text) return {};
    if (title) {
      gtk_status_icon_set_title(tray.icon, bounded_text(*text, max_title_bytes).c_str());
    } else {
      gtk_status_icon_set_tooltip_text(tray.icon, bounded_text(*text, max_body_bytes).c_str());
    }
    return {};
  }

  Result<Json> create(const CallArgs& args) {
    const std::string id = TRY(args.string("id"));
    auto tray = std::make_unique<TrayIcon>();
    tray->id = id;
    tray->shell = &shell_;
    tray->icon = gtk_status_icon_new();
    g_signal_connect(tray->icon, "button-press-event", G_CALLBACK(on_button), tray.get());
    g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(on_button), tray.get());
    if (const Json& left = args.raw("showMenuOnLeftClick"); left.is_boolean())
      tray->show_menu_on_left = left.get<bool>();
    // All four steps in the braced list run left to right before the loop checks any of them; the
    // loop reports the first failure and drops the half-built icon, which never enters icons_.
    for (Result<void> step : {set_icon(*tray, args, "icon"), set_text(*tray, args, "title", true),
                              set_text(*tray, args, "tooltip", false), set_menu(*tray, args.raw("menu"))}) {
      if (!step) {
        release(*tray);
        return std::unexpected(step.error());
      }
    }
    // Shown only after every step has succeeded.
    gtk_status_icon_set_visible(tray->icon, TRUE);
    // A second icon with the same id replaces the first, as the page made it anew.
    if (auto old = icons_.find(id); old != icons_.end()) release(*old->second);
    icons_[id] = std::move(tray);
    return Json(id);
  }

  // "new", "remove_by_id" and "get_by_id" come before find(), because "new" has no icon yet and
  // "get_by_id" answers null for an unknown id instead of failing.
  Result<Json> call(std::string_view command, const CallArgs& args) {
    if (command == "new") return create(args);
    if (command == "remove_by_id") {
      TrayIcon* tray = TRY(find(args));
      release(*tray);
      // The node is erased by the icon's own id after release(), and erasing it destroys the
      // TrayIcon that `tray` points to.
      icons_.erase(tray->id);
      return Json(nullptr);
    }
    if (command == "get_by_id") {
      const std::string id = TRY(args.string("id"));
      return icons_.contains(id) ? Json(id) : Json(nullptr);
    }
    TrayIcon& tray = *TRY(find(args));
    // A default Result<void> is a success, so branches that never assign it, like the visibility
    // and no-op commands, answer null.
    Result<void> done;
    if (command == "set_icon") {
      done = set_icon(tray, args, "icon");
    } else if (command == "set_title") {
      done = set_text(tray, args, "title", true);
    } else if (command == "set_tooltip") {
      done = set_text(tray, args, "tooltip", false);
    } else if (command == "set_menu") {
      done = set_menu(tray, args.raw("menu"));
    } else if (command == "set_show_menu_on_left_click") {
      const Json& left = args.raw("onLeft");
      if (!left.is_boolean()) return fail(args.type_error_text("onLeft", left, "a boolean"));
      tray.show_menu_on_left = left.get<bool>();
    } else if (command == "set_visible") {
      const Json& visible = args.raw("visible");
      if (!visible.is_boolean()) return fail(args.type_error_text("visible", visible, "a boolean"));
      gtk_status_icon_set_visible(tray.icon, visible.get<bool>() ? TRUE : FALSE);
    } else if (command == "set_icon_as_template" || command == "set_temp_dir_path") {
      // Template icons and icon files on disk belong to other systems' trays.
    } else {
      return fail(plugins::unknown_command_text("tray", command));
    }
    TRY(done);
    return Json(nullptr);
  }

  GtkShell& shell_;
  std::shared_ptr<MenuStore> menus_;
  std::map<std::string, std::unique_ptr<TrayIcon>> icons_;
};

}  // namespace

// The one store is meant to be passed to both make_menu_plugin and make_tray_plugin, so that rids
// made by "menu/new" can be found by the tray's menu argument.
std::shared_ptr<MenuStore> make_menu_store(GtkShell& shell) {
  return std::make_shared<MenuStore>(shell);
}

// "new" answers the menu's rid as a number, which set_menu takes only as an unsigned integer.
std::shared_ptr<HostPlugin> make_menu_plugin(std::shared_ptr<MenuStore> menus) {
  return std::make_shared<TablePlugin>(
      "menu",
      std::map<std::string, TablePlugin::Body, std::less<>>{
          {"new",
           [menus](const CallArgs& args) -> Result<Json> { return Json(menus->add(TRY(read_items(args)))); }},
      });
}

std::shared_ptr<HostPlugin> make_tray_plugin(GtkShell& shell, std::shared_ptr<MenuStore> menus) {
  return std::make_shared<TrayPlugin>(shell, std::move(menus));
}

}  // namespace orvane::shell::gtk
