// The page's files: requests of the page scheme, answered from the asset store for this shell's web view
// only.
#include "shell/gtk/gtk_shell_state.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/gtk_util.h"

namespace orvane::shell::gtk {
namespace {

void respond(WebKitURISchemeRequest* request, std::vector<std::uint8_t> body, const std::string& type,
             int status) {
  auto* owner = new std::vector<std::uint8_t>(std::move(body));
  const gsize size = owner->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      owner->data(), size, [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
      owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

bool is_page_uri(std::string_view uri) {
  return uri.starts_with(page_origin) && (uri.size() == page_origin.size() || uri[page_origin.size()] == '/');
}

std::string GtkShell::page_uri(std::string_view path) {
  std::string uri(page_origin);
  if (!path.starts_with('/')) uri += '/';
  uri += path;
  return uri;
}

void GtkShell::Gtk::serve_page_files() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string scheme(page_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void GtkShell::Gtk::serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Gtk*>(data);
  bool ours = false;
  std::optional<ServedAsset> asset;
  guarded("asset request", [&] {
    // Only our own page may read the application's files.
    ours = webkit_uri_scheme_request_get_web_view(request) == self->view;
    if (!ours) return;
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (self->shell.context_.assets) asset = self->shell.context_.assets(path != nullptr ? path : "/");
  });
  // Every request ends here in a response or an error, so the page never waits on one.
  if (!ours) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Not served to this page: %s",
                                webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Not even the index document could be had (a damaged table): an empty answer with status 500.
  if (!asset) {
    respond(request, {}, "text/plain", 500);
    return;
  }
  respond(request, std::move(asset->bytes), asset->content_type, 200);
}

}  // namespace orvane::shell::gtk
