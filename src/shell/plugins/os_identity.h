// What the running system is, in the words the page and the updater use: one implementation per OS,
// chosen by the build (posix/, windows/).
#pragma once

#include <string>

namespace orvane::shell::plugins {

struct OsIdentity {
  std::string os_type;        // "linux", "windows"
  std::string platform;       // the same words, as the page's platform value
  std::string family;         // "unix", "windows"
  std::string arch;           // "x86_64", "aarch64", ...
  std::string version;        // the system's version (kernel release on Linux), "" when unknown
  std::string eol;            // the system's line ending
  std::string exe_extension;  // "" or "exe"
};

OsIdentity os_identity();

// The updater's release key for this build: os_type + "-" + arch, e.g. "linux-x86_64".
std::string update_target();

}  // namespace orvane::shell::plugins
