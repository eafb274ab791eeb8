// Whether the core's TUN adapter exists.
#pragma once

#include <string_view>

#include "base/error.h"

namespace orvane::services {

// The friendly name that generated configurations give the core's TUN adapter.
inline constexpr std::string_view tun_adapter_name = "orvane-tun";

// True when the adapter name, lower-cased, is exactly the TUN adapter's name.
bool is_tun_adapter_name(std::string_view friendly_name);

// True when any adapter the system lists (up or down) carries the TUN adapter's name, ignoring case. Fails
// with "Failed to list network adapters: " and the system's error text when the list can't be read.
Result<bool> tun_interface_exists();

}  // namespace orvane::services
