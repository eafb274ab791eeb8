// Small helpers for the GTK side: the noexcept filter every entry from GTK passes through, owned glib
// strings, and PNG bytes as a pixbuf.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "log/log.h"

namespace orvane::shell::gtk {

// The log target of the window shell's own records.
inline constexpr std::string_view shell_log_target = "orvane_app_lib::shell";

// A debug record of the window shell's own.
inline void log_debug(std::string_view message) {
  log::emit_log_record(log::Level::Debug, shell_log_target, message);
}

// Runs `body` so that nothing it throws reaches GTK or WebKit, which can't unwind through C frames; a
// failure is logged and the entry returns as if it had done nothing.
template <class Body>
void guarded(std::string_view what, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& error) {
    log::emit_log_record(log::Level::Error, shell_log_target, std::string(what) + " failed: " + error.what());
  } catch (...) {
    log::emit_log_record(log::Level::Error, shell_log_target, std::string(what) + " failed");
  }
}

struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// Decodes encoded image bytes (PNG); none when they are not an image. The caller owns the result.
GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> bytes);

}  // namespace orvane::shell::gtk
