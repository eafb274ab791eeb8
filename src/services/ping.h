// The ICMP round trip to a host in whole milliseconds, and the cached name of the default interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "services/name_lookups.h"

namespace orvane::services {

// How long a reply may take, counted from the send.
inline constexpr std::chrono::milliseconds echo_reply_limit{2000};

// The answer when no interface carries a default route.
inline constexpr std::string_view no_default_interface_text = "No default network interface found";

// `default_interface_cache`: the default interface's name, filled by the first lookup that finds one and
// never refreshed afterwards, so that the name taken before the core's TUN adapter came up keeps being
// used. The mutex is held only to copy the name in or out, never during a lookup.
class DefaultInterfaceCache {
 public:
  using Lookup = std::function<std::optional<std::string>()>;
  explicit DefaultInterfaceCache(Lookup lookup);

  // The cached name, or a fresh lookup when there is none yet. Fails with no_default_interface_text when
  // the lookup finds nothing; the cache then stays empty and the next call looks again.
  Result<std::string> name();

 private:
  Lookup lookup_;
  std::mutex mutex_;
  std::optional<std::string> name_;
};

// The process-wide cache over the platform's lookup, created on first use.
DefaultInterfaceCache& default_interface_cache();

// `default_interface_name`: the process-wide cache's name.
Result<std::string> default_interface_name();

// Receives the answer of one round trip, exactly once.
using PingAnswer = std::function<void(Result<std::uint64_t>)>;

// The body of "icmp_ping": one echo to `host` (an address literal or a name) through the cached default
// interface while it exists and is up, else by the system's route, answered in whole milliseconds from
// just before the send until the reply. A loopback destination never leaves the machine, so it is pinged
// without the interface binding. Errors carry the command's answer texts.
//
// Returns as soon as the echo is sent or the name handed to the lookup lane; no thread of the caller's
// waits for the resolver or the reply. `answer` is called on the calling thread for a failure found at
// once, otherwise from the lookup lane or the thread that waits for the replies.
void start_icmp_ping(std::string_view host, PingAnswer answer,
                     DefaultInterfaceCache& cache = default_interface_cache(),
                     NameLookups& lookups = name_lookups());

// The same round trip, waited for on the calling thread (tools, tests and benchmarks).
Result<std::uint64_t> icmp_ping(std::string_view host,
                                DefaultInterfaceCache& cache = default_interface_cache());

}  // namespace orvane::services
