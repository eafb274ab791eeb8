// The parts of the echo client that are the same on every system.
#include "platform/icmp.h"

#include <array>
#include <cstdint>

namespace orvane::platform {

bool IpAddress::is_loopback() const {
  if (family == Family::V4) return bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> v6_loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == v6_loopback;
}

}  // namespace orvane::platform
