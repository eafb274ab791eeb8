// The OS values that the page reads synchronously.
#include "shell/plugins/os_values.h"

#include "shell/plugins/os_identity.h"

namespace orvane::shell::plugins {

// Calls os_identity() on every call and renames its fields to the keys the page reads, such as
// exe_extension to "exeExtension"; on Linux, a failed uname leaves "version" as "".
nlohmann::json os_page_values() {
  const OsIdentity identity = os_identity();
  return nlohmann::json{{"type", identity.os_type},
                        {"platform", identity.platform},
                        {"family", identity.family},
                        {"arch", identity.arch},
                        {"version", identity.version},
                        {"eol", identity.eol},
                        {"exeExtension", identity.exe_extension}};
}

}  // namespace orvane::shell::plugins
