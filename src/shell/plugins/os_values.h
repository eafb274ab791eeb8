// The OS values that the page reads synchronously. No "os" command is granted to the page, so the window
// shell places these values in the page before any page script runs.
//
// The window shell's page script (shell/page_script.h) defines them as the read-only global
// window.__ORVANE_OS__, which the page's host module (ui/src/lib/host/app.ts) reads:
//   {"type": "linux", "platform": "linux", "family": "unix", "arch": "x86_64",
//    "version": "6.1.0-18-amd64", "eol": "\n", "exeExtension": ""}
// ("windows", "windows", "windows", ..., "\r\n", "exe" on Windows).
#pragma once

#include <nlohmann/json.hpp>

namespace orvane::shell::plugins {

// The values, fixed for the life of the process.
nlohmann::json os_page_values();

}  // namespace orvane::shell::plugins
