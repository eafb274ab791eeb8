// Network adapters on Windows: the friendly names of every adapter, for all address families.
#include "platform/adapters.h"

// The order matters: iphlpapi.h builds on both of the others.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include "platform/os_error.h"
#include "platform/windows/wide.h"

namespace orvane::platform {

Result<std::vector<std::string>> list_network_adapters() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The adapter table can grow between the size query and the read, so retry a few times with the size
  // the system asked for.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()),
                              &size);
  }
  std::vector<std::string> names;
  if (rc == ERROR_NO_DATA) return names;
  if (rc != ERROR_SUCCESS) return fail(os_error_text(static_cast<int>(rc)));
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); adapter != nullptr;
       adapter = adapter->Next) {
    names.push_back(adapter->FriendlyName != nullptr ? from_wide(adapter->FriendlyName) : std::string());
  }
  return names;
}

}  // namespace orvane::platform
