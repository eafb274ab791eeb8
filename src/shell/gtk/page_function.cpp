// Calls of the page's functions from the main loop.
#include "shell/gtk/page_function.h"

#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_util.h"

namespace orvane::shell::gtk {

void call_page_function(WebKitWebView* view, std::string_view body, GVariant* arguments,
                        GAsyncReadyCallback done, gpointer data) {
  // Ours from here on, floating or not: WebKit reads the value but never sinks it, so a floating value
  // handed on as it is would never be freed.
  GVariant* owned = arguments != nullptr ? g_variant_ref_sink(arguments) : nullptr;
  webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()), owned,
                                                 nullptr, nullptr, nullptr, done, data);
  if (owned != nullptr) g_variant_unref(owned);
}

GVariant* log_batch_arguments(std::string_view event, const std::vector<std::string>& batch) {
  std::string lines;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) lines.push_back('\n');
    lines += batch[i];
  }
  // The page takes strings that are UTF-8, which the lines are when they reach the feed; the check stays
  // all the same.
  GCharPtr valid(g_utf8_validate_len(lines.data(), static_cast<gsize>(lines.size()), nullptr)
                     ? nullptr
                     : g_utf8_make_valid(lines.data(), static_cast<gssize>(lines.size())));
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&arguments, "{sv}", "lines",
                        g_variant_new_string(valid ? valid.get() : lines.c_str()));
  return g_variant_builder_end(&arguments);
}

}  // namespace orvane::shell::gtk
