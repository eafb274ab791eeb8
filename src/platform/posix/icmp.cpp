// ICMP echo on Linux: a datagram ICMP socket (a raw one when refused), getaddrinfo and the route table.
#include "platform/icmp.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/os_error.h"

namespace orvane::platform {
namespace {

// The echo request: type 8, code 0, checksum, identifier 0, sequence 0 and eight zero bytes. With every
// field but the type zero, the checksum is the complement of 0x0800. A datagram socket puts its own
// identifier in and recomputes the checksum; a raw socket sends these bytes as they are.
constexpr unsigned char echo_request_v4[16] = {0x08, 0x00, 0xF7, 0xFF};
constexpr unsigned char echo_request_v6[16] = {0x80, 0x00, 0x7F, 0xFF};

constexpr unsigned char echo_reply_type = 0;

int as_fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

sockaddr_storage to_sockaddr(const IpAddress& address, socklen_t& length) {
  sockaddr_storage storage{};
  if (address.family == IpAddress::Family::V4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    std::memcpy(&v4->sin_addr, address.bytes.data(), 4);
    length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    std::memcpy(&v6->sin6_addr, address.bytes.data(), 16);
    length = sizeof(sockaddr_in6);
  }
  return storage;
}

std::optional<IpAddress> from_sockaddr(const sockaddr* address) {
  IpAddress ip;
  if (address->sa_family == AF_INET) {
    ip.family = IpAddress::Family::V4;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return ip;
  }
  if (address->sa_family == AF_INET6) {
    ip.family = IpAddress::Family::V6;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

// The route table of the calling thread's network namespace: /proc/net follows the process's first
// thread, which need not be in the same namespace as this one.
std::ifstream open_route_table() {
  std::ifstream own("/proc/thread-self/net/route");
  if (own) return own;
  return std::ifstream("/proc/net/route");
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  const std::string copy(text);
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  IpAddress ip;
  if (::inet_pton(AF_INET, copy.c_str(), ip.bytes.data()) == 1) return ip;
  ip.family = IpAddress::Family::V6;
  if (::inet_pton(AF_INET6, copy.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

Result<std::vector<IpAddress>> resolve_host(std::string_view host) {
  const std::string name(host);
  // A NUL would cut the name short and resolve another one.
  if (name.find('\0') != std::string::npos) return fail(gai_strerror(EAI_NONAME));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket kind
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (rc == EAI_NODATA) return std::vector<IpAddress>{};
  if (rc == EAI_SYSTEM) return std::unexpected(last_os_error());
  if (rc != 0) return fail(gai_strerror(rc));
  std::vector<IpAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr) continue;
    auto ip = from_sockaddr(entry->ai_addr);
    if (ip && std::find(addresses.begin(), addresses.end(), *ip) == addresses.end()) addresses.push_back(*ip);
  }
  ::freeaddrinfo(found);
  return addresses;
}

std::optional<std::string> find_default_interface() {
  std::ifstream table = open_route_table();
  std::string line;
  std::getline(table, line);  // the column titles
  std::optional<std::string> best;
  unsigned long best_metric = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refs, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) continue;
    constexpr unsigned long route_up = 0x1;
    if (destination != "00000000" || mask != "00000000") continue;
    unsigned long flag_bits = 0;
    unsigned long this_metric = 0;
    if (std::from_chars(flags.data(), flags.data() + flags.size(), flag_bits, 16).ec != std::errc() ||
        std::from_chars(metric.data(), metric.data() + metric.size(), this_metric).ec != std::errc()) {
      continue;
    }
    if ((flag_bits & route_up) == 0) continue;
    if (!best || this_metric < best_metric) {
      best = name;
      best_metric = this_metric;
    }
  }
  return best;
}

IcmpClient::IcmpClient(IcmpClient&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), raw_(other.raw_) {}

IcmpClient& IcmpClient::operator=(IcmpClient&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(as_fd(handle_));
    handle_ = std::exchange(other.handle_, -1);
    raw_ = other.raw_;
  }
  return *this;
}

IcmpClient::~IcmpClient() {
  if (handle_ >= 0) ::close(as_fd(handle_));
}

Result<IcmpClient> IcmpClient::open() {
  // The datagram kind needs no privilege when net.ipv4.ping_group_range holds our group; otherwise the
  // system refuses it and only a raw socket (root or CAP_NET_RAW) will do.
  const int dgram = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (dgram >= 0) return IcmpClient(dgram, false);
  if (errno != EACCES && errno != EPERM && errno != EPROTONOSUPPORT) return std::unexpected(last_os_error());
  const int raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (raw >= 0) return IcmpClient(raw, true);
  return std::unexpected(last_os_error());
}

Result<bool> IcmpClient::bind_to_interface(const std::string& name) {
  // An interface that has gone away or down since it was the default (the machine changed networks)
  // would fail every echo with "No such device" or "Network is unreachable"; the route that the system
  // picks for the destination serves then instead.
  ifreq request{};
  if (name.empty() || name.size() >= sizeof request.ifr_name) return false;
  std::memcpy(request.ifr_name, name.data(), name.size());
  if (::ioctl(as_fd(handle_), SIOCGIFFLAGS, &request) != 0) {
    if (errno == ENODEV || errno == ENXIO) return false;
    return std::unexpected(last_os_error());
  }
  // Up and with a carrier: an unplugged cable leaves the interface up but sends nothing.
  constexpr int kWorking = IFF_UP | IFF_RUNNING;
  if ((request.ifr_flags & kWorking) != kWorking) return false;
  if (::setsockopt(as_fd(handle_), SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                   static_cast<socklen_t>(name.size())) != 0) {
    if (errno == ENODEV) return false;  // removed since the look at its flags
    return std::unexpected(last_os_error());
  }
  return true;
}

std::expected<void, EchoError> IcmpClient::echo(const IpAddress& destination,
                                                std::chrono::milliseconds limit) {
  socklen_t length = 0;
  const sockaddr_storage to = to_sockaddr(destination, length);
  const unsigned char* request =
      destination.family == IpAddress::Family::V4 ? echo_request_v4 : echo_request_v6;
  for (;;) {
    if (::sendto(as_fd(handle_), request, sizeof echo_request_v4, 0, reinterpret_cast<const sockaddr*>(&to),
                 length) >= 0) {
      break;
    }
    if (errno != EINTR) return std::unexpected(EchoError{EchoError::Kind::SendRefused, last_os_error().text});
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;

  unsigned char packet[2048];
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      return std::unexpected(EchoError{EchoError::Kind::TimedOut, {}});
    }
    // Rounded up, so the wait never ends a little early and spins.
    const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd ready{as_fd(handle_), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left_ms));
    if (polled < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(EchoError{EchoError::Kind::ReceiveFailed, last_os_error().text});
    }
    if (polled == 0) continue;  // the loop's head decides whether the limit has passed

    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    const ssize_t n = ::recvfrom(as_fd(handle_), packet, sizeof packet, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(EchoError{EchoError::Kind::ReceiveFailed, last_os_error().text});
    }
    const auto sender = from_sockaddr(reinterpret_cast<const sockaddr*>(&from));
    if (!sender || *sender != destination) continue;

    // A raw socket hands over the IP header too, and sees every ICMP message the host receives (our own
    // request on loopback, other programs' replies); only a reply with our identifier and sequence counts.
    // A datagram socket gets only replies to its own identifier, without the IP header.
    const unsigned char* icmp = packet;
    size_t icmp_length = static_cast<size_t>(n);
    if (raw_) {
      if (icmp_length < 1) continue;
      const size_t header = static_cast<size_t>(packet[0] & 0x0F) * 4;
      if (icmp_length < header) continue;
      icmp += header;
      icmp_length -= header;
    }
    if (icmp_length < 8 || icmp[0] != echo_reply_type || icmp[1] != 0) continue;
    const bool sequence_matches = icmp[6] == 0 && icmp[7] == 0;
    const bool identifier_matches = !raw_ || (icmp[4] == 0 && icmp[5] == 0);
    if (sequence_matches && identifier_matches) return {};
  }
}

}  // namespace orvane::platform
