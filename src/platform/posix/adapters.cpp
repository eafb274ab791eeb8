// Network adapters on Linux: every network interface, with or without addresses, up or down.
#include "platform/adapters.h"

#include <net/if.h>

#include "base/utf8.h"
#include "platform/os_error.h"

namespace orvane::platform {

Result<std::vector<std::string>> list_network_adapters() {
  // if_nameindex lists every link in index order, including a down TUN device that has no address, which
  // getifaddrs would show only through its link-layer entry.
  struct if_nameindex* list = ::if_nameindex();
  if (list == nullptr) return std::unexpected(last_os_error());
  std::vector<std::string> names;
  for (const struct if_nameindex* it = list; it->if_index != 0; ++it) {
    names.push_back(lossy_utf8(it->if_name));
  }
  ::if_freenameindex(list);
  return names;
}

}  // namespace orvane::platform
