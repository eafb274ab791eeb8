// The page bridge on the web view: the page's calls from its script messages into the bridge, their answers
// and events as scripts run in the page, and the page loads that end a page's pending calls.
#include "shell/gtk/gtk_shell_state.h"

#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "shell/gtk/gtk_util.h"

namespace orvane::shell::gtk {

void GtkShell::Gtk::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                      gpointer data) {
  auto* self = static_cast<Gtk*>(data);
  guarded("page message", [&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value) || self->view == nullptr) return;
    GCharPtr text(jsc_value_to_string(value));
    const char* uri = webkit_web_view_get_uri(self->view);
    Caller caller;
    caller.window_label = std::string(self->shell.context_.window.label);
    caller.webview_label = caller.window_label;
    caller.origin = uri != nullptr && is_page_uri(uri) ? config::Origin::Local : config::Origin::Remote;
    Result<PageCall> call = parse_page_message(text.get());
    if (!call) {
      log_debug("dropped a page message: " + call.error().text);
      return;
    }
    AnswerSink answer = self->shell.page_answer_sink(call->id);
    self->shell.bridge().route(std::move(*call), caller, std::move(answer));
  });
}

void GtkShell::Gtk::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Gtk*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new page: its predecessor's pending calls and listeners are gone with it.
  guarded("page load", [&] { self->shell.begin_page(); });
}

void GtkShell::evaluate_in_pages_impl(const std::string& script) {
  if (gtk_->view == nullptr) return;
  webkit_web_view_evaluate_javascript(gtk_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace orvane::shell::gtk
