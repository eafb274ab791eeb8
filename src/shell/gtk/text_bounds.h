// How long a text of the page may be when it goes on to GTK, the X server or the notification service.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace orvane::shell::gtk {

// Every one of these texts is for show only: a longer one is cut (at a character's end) rather than
// refused, since the user would see no more of it anyway and the page keeps what it meant to show. Unbounded,
// a title of some megabytes makes the X server refuse the request that carries it, and GDK ends the
// program over it; a long menu text is laid out whole each time the menu opens.
// One line: window, tray and notification titles, menu item texts.
inline constexpr std::size_t max_title_bytes = 1024;
// A few lines: tray tooltips and notification bodies.
inline constexpr std::size_t max_body_bytes = 8192;

// The text, cut to at most `max_bytes` bytes, as a string for GTK's calls.
inline std::string bounded_text(std::string_view text, std::size_t max_bytes) {
  return std::string(utf8_prefix(text, max_bytes));
}

}  // namespace orvane::shell::gtk
