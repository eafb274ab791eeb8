// Calls of the page's functions from the main loop, with the arguments as a GVariant dictionary.
#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>
#include <vector>

using WebKitWebView = struct _WebKitWebView;

namespace orvane::shell::gtk {

// Runs `body` as an async function of the page whose parameters are the members of `arguments` (a{sv}),
// and reports its end to `done`. `arguments` may be a new floating value, as g_variant_builder_end gives
// one: WebKit reads it but never sinks it, so this call takes it over and lets it go.
void call_page_function(WebKitWebView* view, std::string_view body, GVariant* arguments,
                        GAsyncReadyCallback done, gpointer data);

// A batch of core output lines as the arguments of the page's delivery function: {event, lines}, the
// lines joined by line feeds, which no line holds. Floating, as call_page_function takes it.
GVariant* log_batch_arguments(std::string_view event, const std::vector<std::string>& batch);

}  // namespace orvane::shell::gtk
