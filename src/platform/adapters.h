// The machine's network adapters.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

// Every network adapter the system lists, for all address families, by friendly name (Linux: interface
// name), in the system's order.
Result<std::vector<std::string>> list_network_adapters();

}  // namespace orvane::platform
