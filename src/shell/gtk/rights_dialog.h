// What a start without administrator rights shows when it could not even ask for them.
#pragma once

namespace orvane::shell::gtk {

// A small message dialog, in the page's language, saying that the program needs administrator rights and
// how to start it; waits until it is closed. The text also goes to standard error, and only there when no
// display can be opened.
void show_rights_needed_dialog();

}  // namespace orvane::shell::gtk
