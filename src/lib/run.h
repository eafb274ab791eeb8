// Start-up of the program: the elevation check and relaunch, the window shell with its plugins in their
// order, the application context built on a thread of its own, and the event loop.
#pragma once

#include <span>
#include <string>

namespace orvane::lib {

// Never returns: ends the process itself (a launcher that relaunched elevated, a later instance that
// handed over, a fatal stop with exit code 101) or when the application exits.
[[noreturn]] void run(std::span<char* const> argv);

// Ends the process with exit code 101 after writing `message` and a line feed to standard error.
[[noreturn]] void fatal_stop(const std::string& message);

}  // namespace orvane::lib
