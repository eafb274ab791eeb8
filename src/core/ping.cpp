// The ICMP round trip to a host in whole milliseconds, and the cached name of the default interface.
#include "core/ping.h"

#include <utility>

#include "platform/icmp.h"

namespace orvane::core {
namespace {

// The first IPv4 address of the resolver's answer, else its first address. Our echo client speaks IPv4,
// so a name with both kinds of records is pinged over IPv4 whatever order the resolver prefers.
platform::IpAddress choose_destination(const std::vector<platform::IpAddress>& addresses) {
  for (const platform::IpAddress& address : addresses) {
    if (address.family == platform::IpAddress::Family::V4) return address;
  }
  return addresses.front();
}

}  // namespace

DefaultInterfaceCache::DefaultInterfaceCache(Lookup lookup) : lookup_(std::move(lookup)) {}

Result<std::string> DefaultInterfaceCache::name() {
  {
    std::lock_guard lock(mutex_);
    if (name_) return *name_;
  }
  std::optional<std::string> found = lookup_();
  if (!found) return fail(std::string(no_default_interface_text));
  std::lock_guard lock(mutex_);
  name_ = *found;  // a name stored meanwhile by another call is replaced: the later store wins
  return *found;
}

DefaultInterfaceCache& default_interface_cache() {
  // Never destroyed: a ping task may still be running while the process exits.
  static DefaultInterfaceCache* const cache = new DefaultInterfaceCache(platform::find_default_interface);
  return *cache;
}

Result<std::string> default_interface_name() {
  return default_interface_cache().name();
}

Result<std::uint64_t> icmp_ping(std::string_view host, DefaultInterfaceCache& cache) {
  auto interface_name = cache.name();
  if (!interface_name) return std::unexpected(interface_name.error());

  auto client = platform::IcmpClient::open();
  if (!client) return std::unexpected(client.error());

  platform::IpAddress destination;
  if (auto literal = platform::parse_ip_address(host)) {
    destination = *literal;
  } else {
    auto addresses = platform::resolve_host(host);
    if (!addresses) return fail("DNS lookup error: " + addresses.error().text);
    if (addresses->empty()) return fail("no A/AAAA records");
    destination = choose_destination(*addresses);
  }

  // Bound to the interface cached before the core's TUN adapter came up, the echo goes out the real way;
  // unbound it could be routed into the tunnel and answered by the tunnel's own stack at once. Once that
  // interface is gone or down the machine has moved to another network, and the system's route is the
  // only way left, so the client then stays unbound. Loopback is unreachable through a physical
  // interface, so it stays unbound too.
  if (!destination.is_loopback()) {
    if (auto bound = client->bind_to_interface(*interface_name); !bound)
      return std::unexpected(bound.error());
  }

  const auto start = std::chrono::steady_clock::now();
  auto reply = client->echo(destination, echo_reply_limit);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!reply) {
    switch (reply.error().kind) {
      case platform::EchoError::Kind::SendRefused:
        return fail("io error: " + reply.error().os_text);
      case platform::EchoError::Kind::TimedOut:
        return fail("Request timeout for icmp_seq 0");
      case platform::EchoError::Kind::ReceiveFailed:
        return fail("Network error.");
    }
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace orvane::core
