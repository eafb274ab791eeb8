// The OS values that the page reads synchronously. No "os" command is granted to the page, so the window
// shell places these values in the page before any page script runs.
//
// For the window shell: at page load, run os_page_script() as a user script at document start (WebKitGTK:
// a WebKitUserScript injected into the top frame at document start). It defines the read-only global
// window.__ORVANE_OS__ holding os_page_values(), which the page's host module (ui/src/lib/host/app.ts) reads:
//   {"type": "linux", "platform": "linux", "family": "unix", "arch": "x86_64",
//    "version": "6.1.0-18-amd64", "eol": "\n", "exeExtension": ""}
// ("windows", "windows", "windows", ..., "\r\n", "exe" on Windows).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvane::shell::plugins {

// The values, fixed for the life of the process.
nlohmann::json os_page_values();

// The name of the global that holds them in the page.
inline constexpr const char* os_page_global = "__ORVANE_OS__";

// A script that defines that global, frozen, from os_page_values().
std::string os_page_script();

}  // namespace orvane::shell::plugins
