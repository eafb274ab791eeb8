// ICMP echo: IP addresses, the system resolver, the default interface, and echo requests, waited for
// one at a time or all together on one thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

struct IpAddress {
  enum class Family { V4, V6 };
  Family family = Family::V4;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four, in network order

  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return IpAddress{Family::V4, {a, b, c, d}};
  }
  // 127.0.0.0/8 and ::1: addresses that never leave the machine.
  bool is_loopback() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// An IPv4 literal in dotted decimal (four parts, no leading zeros) or an IPv6 literal; nothing otherwise.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// The addresses that the system resolver gives for the name, in its order, without repeats of one
// address. A name that exists without address records gives an empty list; other failures give the
// resolver's own message.
Result<std::vector<IpAddress>> resolve_host(std::string_view host);

// The adapter name of the interface that holds the local address the system chooses for outbound
// traffic: a UDP socket is connected (nothing is sent) to a public address, and the first adapter that
// holds the socket's local IPv4 address is taken. The system's whole route choice counts, policy rules
// and tables beside the main one included. Linux looks in the calling thread's network namespace.
// Nothing when the socket can't be connected (no route) or no adapter holds the address.
std::optional<std::string> find_default_interface();

// Why one echo came back without a reply.
struct EchoError {
  enum class Kind {
    SendRefused,    // the system refused to send the request
    TimedOut,       // no matching reply within the limit
    ReceiveFailed,  // receiving failed before a reply came
  };
  Kind kind;
  std::string os_text;  // the system's error text for SendRefused and ReceiveFailed
};

using EchoOutcome = std::expected<void, EchoError>;

class IcmpClient;

// Receives the outcome of an echo started with start_echo, exactly once.
using EchoDone = std::function<void(EchoOutcome)>;

// Sends one echo request through `client` and returns without waiting for the reply; `done` receives
// the outcome. Linux calls it on the calling thread when the send is refused, and otherwise from the one
// thread that waits for every echo in flight, so a thousand silent hosts hold no thread each; callbacks
// should be brief, as they share that thread. Windows waits for each echo on a short-lived thread of its
// own and calls `done` from there. The client is closed once the outcome is known.
void start_echo(IcmpClient client, const IpAddress& destination, std::chrono::milliseconds limit,
                EchoDone done);

// An IPv4 ICMP echo client for one call. Linux: a datagram ICMP socket, or a raw one when the system
// refuses the datagram kind. Windows: the system's echo service. Closed when dropped.
class IcmpClient {
 public:
  IcmpClient(IcmpClient&& other) noexcept;
  IcmpClient& operator=(IcmpClient&& other) noexcept;
  IcmpClient(const IcmpClient&) = delete;
  IcmpClient& operator=(const IcmpClient&) = delete;
  ~IcmpClient();

  // Fails with the system's error text.
  static Result<IcmpClient> open();

  // Sends everything through the named interface from now on (Linux: SO_BINDTODEVICE) when it exists, is
  // up and has a carrier; otherwise leaves the socket unbound, so that the system's route is used. True
  // when bound. Windows leaves the route to the system and ignores the name: never bound.
  Result<bool> bind_to_interface(const std::string& name);

  // Sends one echo request (type 8, code 0, eight zero bytes of payload) and waits at most `limit`,
  // counted from the send, for the matching reply from `destination`. The datagram kind and Windows send
  // identifier 0 and sequence 0 (the system gives each datagram socket an identifier of its own and
  // hands it only its own replies); a raw socket sees every reply on the host, so each raw echo carries
  // this process's identifier and a sequence number of its own, and a late reply to an earlier echo is
  // not taken for this one's. An IPv6 destination is refused by the system as an IPv4 client's send.
  EchoOutcome echo(const IpAddress& destination, std::chrono::milliseconds limit);

  // Linux: whether the system refused the datagram kind and a raw socket serves instead.
  bool is_raw() const { return raw_; }

 private:
  friend void start_echo(IcmpClient, const IpAddress&, std::chrono::milliseconds, EchoDone);
  explicit IcmpClient(std::intptr_t handle, bool raw) : handle_(handle), raw_(raw) {}
  std::intptr_t handle_ = -1;  // a socket on Linux, the echo service's HANDLE on Windows
  bool raw_ = false;           // Linux: a raw socket, whose reads carry the IP header
};

}  // namespace orvane::platform
