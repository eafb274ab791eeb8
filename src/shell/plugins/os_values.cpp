// The OS values that the page reads synchronously.
#include "shell/plugins/os_values.h"

#include "shell/plugins/os_identity.h"

namespace orvane::shell::plugins {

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

std::string os_page_script() {
  // JSON is a script literal as it stands; non-ASCII (a kernel release could hold any) is escaped so that
  // the script is plain ASCII.
  const std::string values = os_page_values().dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return std::string("Object.defineProperty(window, \"") + os_page_global + "\", {value: Object.freeze(" +
         values + "), writable: false, configurable: false});";
}

}  // namespace orvane::shell::plugins
