// Small helpers for the GTK side.
#include "shell/gtk/gtk_util.h"

namespace orvane::shell::gtk {

// Empty bytes give null without making a loader.
GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  GdkPixbuf* pixbuf = nullptr;
  // The pixbuf exists only once close has finished decoding after the write.
  if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns its pixbuf, so the extra reference keeps it alive past the unref below.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    // A failed write still needs the loader closed; that close's error is ignored.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace orvane::shell::gtk
