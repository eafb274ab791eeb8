// What the running system is, on Linux.
#include "shell/plugins/os_identity.h"

#include <sys/utsname.h>

#include "shell/plugins/cpu_arch.h"

namespace orvane::shell::plugins {

OsIdentity os_identity() {
  OsIdentity identity{"linux", "linux", "unix", std::string(cpu_arch), "", "\n", ""};
  utsname names{};
  if (::uname(&names) == 0) identity.version = names.release;
  return identity;
}

std::string update_target() {
  return "linux-" + std::string(cpu_arch);
}

}  // namespace orvane::shell::plugins
