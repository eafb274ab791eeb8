// The ICMP round trip to a host in whole milliseconds, and the cached name of the default interface.
#include "services/ping.h"

#include <future>
#include <memory>
#include <utility>

#include "platform/icmp.h"

namespace orvane::services {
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

namespace {

// The steps once the destination is known: the interface binding, then the echo, timed from just before
// the send until the waiting thread sees the reply.
void send_echo(platform::IcmpClient client, const std::string& interface_name,
               const platform::IpAddress& destination, const PingAnswer& answer) {
  // Bound to the interface cached before the core's TUN adapter came up, the echo goes out the real way;
  // unbound it could be routed into the tunnel and answered by the tunnel's own stack at once. Once that
  // interface is gone or down the machine has moved to another network, and the system's route is the
  // only way left, so the client then stays unbound. Loopback is unreachable through a physical
  // interface, so it stays unbound too.
  if (!destination.is_loopback()) {
    if (auto bound = client.bind_to_interface(interface_name); !bound)
      return answer(std::unexpected(bound.error()));
  }

  const auto start = std::chrono::steady_clock::now();
  platform::start_echo(std::move(client), destination, echo_reply_limit,
                       [start, answer](platform::EchoOutcome reply) {
                         const auto elapsed = std::chrono::steady_clock::now() - start;
                         if (reply) {
                           return answer(static_cast<std::uint64_t>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
                         }
                         switch (reply.error().kind) {
                           case platform::EchoError::Kind::SendRefused:
                             return answer(fail("io error: " + reply.error().os_text));
                           case platform::EchoError::Kind::TimedOut:
                             return answer(fail("Request timeout for icmp_seq 0"));
                           case platform::EchoError::Kind::ReceiveFailed:
                             return answer(fail("Network error."));
                         }
                       });
}

}  // namespace

void start_icmp_ping(std::string_view host, PingAnswer answer, DefaultInterfaceCache& cache,
                     NameLookups& lookups) {
  auto interface_name = cache.name();
  if (!interface_name) return answer(std::unexpected(interface_name.error()));

  auto client = platform::IcmpClient::open();
  if (!client) return answer(std::unexpected(client.error()));

  if (auto literal = platform::parse_ip_address(host)) {
    return send_echo(std::move(*client), *interface_name, *literal, answer);
  }
  // The client is held open across the lookup, as it would be had the lookup been waited for here.
  auto held = std::make_shared<platform::IcmpClient>(std::move(*client));
  lookups.lookup(std::string(host),
                 [held, name = std::move(*interface_name), answer](const Addresses& addresses) {
                   if (!addresses) return answer(fail("DNS lookup error: " + addresses.error().text));
                   if (addresses->empty()) return answer(fail("no A/AAAA records"));
                   send_echo(std::move(*held), name, choose_destination(*addresses), answer);
                 });
}

Result<std::uint64_t> icmp_ping(std::string_view host, DefaultInterfaceCache& cache) {
  // Shared with the callback, which may still be returning from set_value when get() comes back.
  auto answered = std::make_shared<std::promise<Result<std::uint64_t>>>();
  std::future<Result<std::uint64_t>> answer = answered->get_future();
  start_icmp_ping(
      host, [answered](Result<std::uint64_t> ms) { answered->set_value(std::move(ms)); }, cache);
  return answer.get();
}

}  // namespace orvane::services
