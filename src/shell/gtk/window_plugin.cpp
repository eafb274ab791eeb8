// The window plugin: the page's questions about its window and the changes it may make to it, by label.
#include "shell/gtk/window_plugins.h"

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/table_plugin.h"
#include "shell/gtk/text_bounds.h"

namespace orvane::shell::gtk {
namespace {

using plugins::CallArgs;
using Json = nlohmann::json;

// Finds the GTK window named by the "label" argument; when the shell maps that label to no widget,
// the call ends with "window not found" instead of passing a null window on.
Result<GtkWidget*> window_of(GtkShell& shell, const CallArgs& args) {
  GtkWidget* window = shell.window_widget(TRY(args.string("label")));
  if (window == nullptr) return fail("window not found");
  return window;
}

// A body that reads the window and answers from it.
TablePlugin::Body window_query(GtkShell& shell, std::function<Json(GtkWindow*)> query) {
  // The body holds the shell by reference, so the shell must outlive the plugin table; each body
  // owns the reader moved into it.
  return [&shell, query = std::move(query)](const CallArgs& args) -> Result<Json> {
    GtkWidget* window = TRY(window_of(shell, args));
    return query(GTK_WINDOW(window));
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

// An unrealized window has no GDK window, so it reads as neither minimized, fullscreen nor above
// others.
bool window_state_has(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & flag) != 0;
}

}  // namespace

std::shared_ptr<HostPlugin> make_window_plugin(GtkShell& shell) {
  // For actions with nothing to report: the action runs on the found window and the call resolves
  // with null.
  auto act = [&shell](std::function<void(GtkWindow*)> action) {
    return window_query(shell, [action = std::move(action)](GtkWindow* window) {
      action(window);
      return Json(nullptr);
    });
  };
  auto flag = [&shell](std::function<bool(GtkWindow*)> query) {
    return window_query(shell, [query = std::move(query)](GtkWindow* window) { return Json(query(window)); });
  };
  // For shell operations that take the label rather than a GTK window; their failure, such as an
  // unknown label, becomes the call's error, and success resolves with null.
  auto by_label = [&shell](std::function<Result<void>(const std::string&)> action) {
    return [action = std::move(action)](const CallArgs& args) -> Result<Json> {
      TRY(action(TRY(args.string("label"))));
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
             GtkWidget* window = TRY(window_of(shell, args));
             // The title is read from "value" and then from "title"; when both are absent, the
             // page receives the error of the "title" lookup.
             Result<std::string> title = args.string("value");
             if (!title) title = args.string("title");
             const std::string text = TRY(std::move(title));
             gtk_window_set_title(GTK_WINDOW(window), bounded_text(text, max_title_bytes).c_str());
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
             // label is still looked up first, so an unknown label fails as it does for the other
             // commands.
             g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
             return Json(dark ? "dark" : "light");
           })},
          {"get_all_windows",
           [&shell](const CallArgs&) -> Result<Json> {
             Json labels = Json::array();
             // The answer is an array holding the shell's own label while its page window exists,
             // and an empty array otherwise.
             const std::string label(shell.context().window.label);
             if (shell.has_page_window(label)) labels.push_back(label);
             return labels;
           }},
      });
}

}  // namespace orvane::shell::gtk
