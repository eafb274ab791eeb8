// The parts of the echo client that are the same on every system.
#include "platform/icmp.h"

// inet_pton comes from Winsock on Windows and from the C library elsewhere.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <sys/socket.h>
#endif

#include <array>
#include <cstdint>
#include <string>

namespace orvane::platform {

bool IpAddress::is_loopback() const {
  if (family == Family::V4) return bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> v6_loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == v6_loopback;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  const std::string copy(text);
  // A NUL would cut the text short and parse another address.
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  IpAddress ip;
  if (::inet_pton(AF_INET, copy.c_str(), ip.bytes.data()) == 1) return ip;
  ip.family = IpAddress::Family::V6;
  if (::inet_pton(AF_INET6, copy.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

}  // namespace orvane::platform
