// What one GtkShell holds of GTK and WebKit, and its entries from GTK and WebKit, each under the file that
// defines it. For the shell's own files only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "base/error.h"
#include "shell/gtk/gtk_shell.h"

namespace orvane::shell::gtk {

// Whether `uri` is a page of ours, on page_origin (page_files.cpp).
bool is_page_uri(std::string_view uri);

struct GtkShell::Gtk {
  GtkShell& shell;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool running = false;
  int exit_code = 0;
  bool exit_requested = false;
  // The window goes without asking the page again.
  bool closing = false;
  gboolean system_prefers_dark = FALSE;

  explicit Gtk(GtkShell& owner) : shell(owner) {}

  // gtk_shell.cpp: the web context, the window and, unless an automation session asks for it later, the
  // web view.
  Result<void> build();

  // page_files.cpp: the page's files, through the page scheme of `context`, to this shell's web view only.
  void serve_page_files();
  static void serve_request(WebKitURISchemeRequest* request, gpointer data);

  // page_bridge.cpp: the page's calls into the bridge, and a page load that begins a new page.
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);

  // log_batches.cpp: the core's lines to the page, one batch at a time.
  static gboolean deliver_log_batch(gpointer data);
  static void on_log_batch_run(GObject* source, GAsyncResult* result, gpointer data);
  void log_batch_done();

  // web_view.cpp: the web view that shows the page in the window.
  WebKitWebView* create_view(bool controlled_by_automation);
  static void on_view_close(WebKitWebView*, gpointer data);
#ifdef ORVANE_AUTOMATION
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
#endif

  // main_window.cpp: the window, and the close that the page may decide.
  void create_window(bool wait_for_automation);
  void set_default_icon();
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
};

}  // namespace orvane::shell::gtk
