// The main window: its making from the window configuration, the close that the page decides while it
// listens, and the shell's calls on the window by label.
#include "shell/gtk/gtk_shell_state.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/gtk/gtk_util.h"

namespace orvane::shell::gtk {
namespace {

constexpr std::string_view close_requested_event = "window://close-requested";

}  // namespace

gboolean GtkShell::Gtk::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<Gtk*>(data);
  bool keep_open = false;
  guarded("close request", [&] {
    // While the page listens, the close is its decision: it hides the window or ends the program, and
    // closes the window itself when it lets the close happen.
    if (self->closing || !self->shell.listeners().has_listeners(close_requested_event)) return;
    keep_open = true;
    (void)self->shell.emit_event_json(close_requested_event,
                                      {{"label", std::string(self->shell.context_.window.label)}});
  });
  return keep_open ? TRUE : FALSE;
}

void GtkShell::Gtk::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<Gtk*>(data);
  self->window = nullptr;
  self->view = nullptr;
  // The main window was the last one: the application ends with it.
  self->shell.exit(0);
}

void GtkShell::Gtk::set_default_icon() {
  if (GdkPixbuf* pixbuf = pixbuf_from_png(shell.context_.window_icon_png)) {
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
}

void GtkShell::Gtk::create_window(bool wait_for_automation) {
  const config::WindowConfig& config = shell.context_.window;
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(config.title).c_str());
  // A window that can't be resized also can't be maximized; the page fixes the web view's size.
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window), config.closable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focus ? TRUE : FALSE);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  if (!wait_for_automation) create_view(false);
  if (config.visible) gtk_widget_show(window);
}

bool GtkShell::has_page_window(std::string_view label) {
  return label == context_.window.label && gtk_->window != nullptr;
}

GtkWidget* GtkShell::window_widget(std::string_view label) {
  return has_page_window(label) ? gtk_->window : nullptr;
}

Result<bool> GtkShell::window_is_visible(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (window == nullptr) return fail("window not found");
  return gtk_widget_get_visible(window) == TRUE;
}

Result<void> GtkShell::send_window_message(std::string_view label, WindowMessage message) {
  GtkWidget* window = window_widget(label);
  if (window == nullptr) return fail("window not found");
  switch (message) {
    case WindowMessage::Show:
      gtk_widget_show(window);
      gtk_window_deiconify(GTK_WINDOW(window));
      break;
    case WindowMessage::SetFocus:
      gtk_window_present_with_time(GTK_WINDOW(window), GDK_CURRENT_TIME);
      break;
  }
  return {};
}

Result<void> GtkShell::hide_window(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (window == nullptr) return fail("window not found");
  gtk_widget_hide(window);
  return {};
}

Result<void> GtkShell::close_window(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (window == nullptr) return fail("window not found");
  gtk_->closing = true;
  gtk_widget_destroy(window);
  return {};
}

void GtkShell::set_theme(std::optional<Theme> theme) {
  const gboolean dark = theme ? (*theme == Theme::Dark ? TRUE : FALSE) : gtk_->system_prefers_dark;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace orvane::shell::gtk
