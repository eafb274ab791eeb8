// The core's lines on their way to the page: the main loop takes each batch from the log feed when its
// delay is up and has the page run it; the page's run of one lets the next go.
#include "shell/gtk/gtk_shell_state.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/events.h"
#include "shell/gtk/gtk_util.h"
#include "shell/gtk/page_function.h"

namespace orvane::shell::gtk {

void GtkShell::schedule_log_delivery() noexcept {
  const std::chrono::milliseconds delay = log_feed().delivery_delay(std::chrono::steady_clock::now());
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), Gtk::deliver_log_batch,
                     gtk_.get(), nullptr);
}

gboolean GtkShell::Gtk::deliver_log_batch(gpointer data) {
  auto* self = static_cast<Gtk*>(data);
  bool taken = false;
  bool under_way = false;
  guarded("log lines", [&] {
    std::vector<std::string> batch = self->shell.log_feed().take();
    taken = !batch.empty();
    if (!taken) return;  // the feed is idle again
    if (self->view == nullptr) return;
    // One function whose text never changes, with the lines as its arguments: the page compiles it
    // once, where a script of its own for each batch would be compiled and kept anew. The page's run
    // of the batch, reported to the callback, lets the next one go: a page that falls behind gets
    // fewer, larger batches instead of a growing queue of them.
    call_page_function(self->view, event_batch_function, log_batch_arguments(log_event_name, batch),
                       on_log_batch_run, self);
    under_way = true;
  });
  // A batch that went nowhere (the page is gone) is done with at once.
  if (taken && !under_way) self->log_batch_done();
  return G_SOURCE_REMOVE;
}

void GtkShell::Gtk::on_log_batch_run(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (JSCValue* value =
          webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  static_cast<Gtk*>(data)->log_batch_done();
}

void GtkShell::Gtk::log_batch_done() {
  if (shell.log_feed().delivered()) shell.schedule_log_delivery();
}

}  // namespace orvane::shell::gtk
