// The window shell on Linux: GTK 3 windows with a WebKitGTK web view serving the page from the asset store.
// This file builds the application and runs its loop; the page's files, the bridge, the core's lines, the
// web view, the window and the restart each have a file of their own beside it (gtk_shell_state.h).
#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "shell/gtk/gtk_shell_state.h"
#include "shell/gtk/gtk_util.h"

namespace orvane::shell::gtk {
namespace {

gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  guarded("posted task", [&] { (*task)(); });
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

Result<void> GtkShell::Gtk::build() {
  context = webkit_web_context_new();
  serve_page_files();
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &system_prefers_dark,
               nullptr);
  set_default_icon();
  bool wait_for_automation = false;
#ifdef ORVANE_AUTOMATION
  // Started by the WebDriver service: the web view is made when the automation session asks for it,
  // since only a view created as controlled by automation can be driven.
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  wait_for_automation = inspector != nullptr && *inspector != '\0';
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
#endif
  create_window(wait_for_automation);
  return {};
}

GtkShell::GtkShell(Options options)
    : Shell(4), gtk_(std::make_unique<Gtk>(*this)), options_(std::move(options)) {}

GtkShell::~GtkShell() {
  if (gtk_ && gtk_->context != nullptr) g_object_unref(gtk_->context);
}

void GtkShell::post_to_main(std::function<void()> task) noexcept {
  try {
    auto* posted = new std::function<void()>(std::move(task));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted, delete_posted);
  } catch (...) {
    // Out of memory: the task is lost, as a failed write to a full disk would lose a log line.
  }
}

void GtkShell::exit(int code) {
  gtk_->exit_code = code;
  gtk_->exit_requested = true;
  if (gtk_->running) gtk_main_quit();
}

Result<int> GtkShell::run_impl(ShellContext context) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  context_ = std::move(context);
  TRY(gtk_->build());
  if (!gtk_->exit_requested) {
    gtk_->running = true;
    gtk_main();
    gtk_->running = false;
  }
  return gtk_->exit_code;
}

}  // namespace orvane::shell::gtk
