// Whether the core's TUN adapter exists, by the adapters' friendly names.
#include "services/core.h"

#include <string>

#include "platform/adapters.h"

namespace orvane::services {

bool is_tun_adapter_name(std::string_view friendly_name) {
  // Lower-casing only ASCII letters gives the same answer as full Unicode lower-casing here: no non-ASCII
  // code point lower-cases to any letter of "orvane-tun" (the Kelvin sign becomes "k", the dotted capital I
  // becomes "i" with a combining dot; neither letter occurs), and bytes of other characters can never equal
  // the ASCII name.
  if (friendly_name.size() != tun_adapter_name.size()) return false;
  for (size_t i = 0; i < friendly_name.size(); ++i) {
    char c = friendly_name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tun_adapter_name[i]) return false;
  }
  return true;
}

Result<bool> tun_interface_exists() {
  auto adapters = platform::list_network_adapters();
  if (!adapters) return fail("Failed to list network adapters: " + adapters.error().text);
  for (const std::string& name : *adapters) {
    if (is_tun_adapter_name(name)) return true;
  }
  return false;
}

}  // namespace orvane::services
