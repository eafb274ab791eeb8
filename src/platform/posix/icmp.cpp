// ICMP echo on Linux: a datagram ICMP socket (a raw one when refused), one thread that waits for every
// echo in flight, getaddrinfo, and the adapter that holds the outbound address.
#include "platform/icmp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os_error.h"

namespace orvane::platform {
namespace {

// The echo request: type 8, code 0, checksum, identifier, sequence and eight zero bytes. With identifier
// and sequence 0 the checksum is the complement of 0x0800. A datagram socket puts its own identifier in
// and recomputes the checksum.
constexpr std::size_t echo_request_size = 16;
constexpr unsigned char echo_request_type_v4 = 8;
constexpr unsigned char echo_request_type_v6 = 128;
constexpr unsigned char echo_reply_type = 0;

using Request = std::array<unsigned char, echo_request_size>;

Request echo_request(unsigned char type, std::uint16_t identifier, std::uint16_t sequence) {
  Request request{type,
                  0,
                  0,
                  0,
                  static_cast<unsigned char>(identifier >> 8),
                  static_cast<unsigned char>(identifier),
                  static_cast<unsigned char>(sequence >> 8),
                  static_cast<unsigned char>(sequence)};
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < request.size(); i += 2) sum += (request[i] << 8) | request[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  const auto checksum = static_cast<std::uint16_t>(~sum);
  request[2] = static_cast<unsigned char>(checksum >> 8);
  request[3] = static_cast<unsigned char>(checksum);
  return request;
}

// What one echo waits for: a reply from `destination` carrying `identifier` and `sequence`.
struct Probe {
  IpAddress destination;
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
};

// A raw socket's identifier, the same for the whole process, and a sequence number per echo: replies to
// other programs and to our own earlier echoes all reach every raw socket, and only these two tell them
// apart.
Probe probe_for(const IpAddress& destination, bool raw) {
  if (!raw) return Probe{destination};
  static const std::uint16_t identifier = static_cast<std::uint16_t>(std::random_device{}());
  static std::atomic<std::uint16_t> next_sequence{1};
  return Probe{destination, identifier, next_sequence.fetch_add(1)};
}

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

// The local IPv4 address that the system picks for outbound traffic: a UDP socket connected (nothing is
// sent) to a public resolver's address. The connect runs the whole route choice, policy rules included.
std::optional<in_addr> outbound_local_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return std::nullopt;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(80);
  remote.sin_addr.s_addr = htonl(0x08080808);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  std::optional<in_addr> found;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    found = local.sin_addr;
  }
  ::close(fd);
  return found;
}

}  // namespace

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
  const auto local = outbound_local_address();
  if (!local) return std::nullopt;
  ifaddrs* adapters = nullptr;
  if (::getifaddrs(&adapters) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (const ifaddrs* adapter = adapters; adapter != nullptr; adapter = adapter->ifa_next) {
    const sockaddr* address = adapter->ifa_addr;
    if (address == nullptr || address->sa_family != AF_INET) continue;
    if (reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == local->s_addr) {
      found = adapter->ifa_name;
      break;
    }
  }
  ::freeifaddrs(adapters);
  return found;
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

namespace {

EchoOutcome send_request(int fd, const Probe& probe) {
  socklen_t length = 0;
  const sockaddr_storage to = to_sockaddr(probe.destination, length);
  const bool v4 = probe.destination.family == IpAddress::Family::V4;
  const Request request =
      echo_request(v4 ? echo_request_type_v4 : echo_request_type_v6, probe.identifier, probe.sequence);
  for (;;) {
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), length) >=
        0) {
      return {};
    }
    if (errno != EINTR) return std::unexpected(EchoError{EchoError::Kind::SendRefused, last_os_error().text});
  }
}

bool is_reply_to(const Probe& probe, bool raw, const unsigned char* packet, std::size_t length,
                 const sockaddr_storage& from) {
  const auto sender = from_sockaddr(reinterpret_cast<const sockaddr*>(&from));
  if (!sender || *sender != probe.destination) return false;
  // A raw socket hands over the IP header too, and sees every ICMP message the host receives (our own
  // request on loopback, other programs' replies, replies to our earlier echoes). A datagram socket gets
  // only replies to its own identifier, without the IP header.
  const unsigned char* icmp = packet;
  if (raw) {
    if (length < 1) return false;
    const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (length < header) return false;
    icmp += header;
    length -= header;
  }
  if (length < 8 || icmp[0] != echo_reply_type || icmp[1] != 0) return false;
  const std::uint16_t identifier = static_cast<std::uint16_t>((icmp[4] << 8) | icmp[5]);
  const std::uint16_t sequence = static_cast<std::uint16_t>((icmp[6] << 8) | icmp[7]);
  return sequence == probe.sequence && (!raw || identifier == probe.identifier);
}

enum class Taken { Nothing, Reply, Failed };

// Reads every packet waiting on the socket, up to the probe's reply. Failed leaves the system's text in
// `error`.
Taken take_replies(int fd, bool raw, const Probe& probe, std::string& error) {
  unsigned char packet[2048];
  for (;;) {
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    const ssize_t n =
        ::recvfrom(fd, packet, sizeof packet, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Taken::Nothing;
      error = last_os_error().text;
      return Taken::Failed;
    }
    if (is_reply_to(probe, raw, packet, static_cast<std::size_t>(n), from)) return Taken::Reply;
  }
}

// One thread waits for every echo in flight: their sockets in one poll, woken early through a pipe when
// an echo arrives. A silent host costs a socket and a deadline here, not a thread.
class EchoWaiter {
 public:
  struct Echo {
    int fd;
    bool raw;
    Probe probe;
    std::chrono::steady_clock::time_point deadline;
    EchoDone done;
  };

  // The process's waiter, started on first use; null when its pipe or thread can't be had.
  static EchoWaiter* instance() {
    // Never destroyed: echoes may still be in flight while the process exits.
    static EchoWaiter* const waiter = [] {
      auto* made = new EchoWaiter;
      if (made->start()) return made;
      delete made;
      return static_cast<EchoWaiter*>(nullptr);
    }();
    return waiter;
  }

  // Takes the echo's socket; `done` is called from the waiting thread.
  void add(Echo echo) noexcept {
    try {
      std::lock_guard lock(mutex_);
      arriving_.push_back(std::move(echo));
    } catch (...) {
      finish(echo, std::unexpected(EchoError{EchoError::Kind::ReceiveFailed, os_error_text(ENOMEM)}));
      return;
    }
    // A full pipe already holds a wake-up.
    const char wake = 1;
    (void)!::write(wake_write_, &wake, 1);
  }

 private:
  EchoWaiter() = default;

  bool start() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wake_read_ = ends[0];
    wake_write_ = ends[1];
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::exception&) {
      ::close(wake_read_);
      ::close(wake_write_);
      return false;
    }
    return true;
  }

  static void finish(Echo& echo, EchoOutcome outcome) noexcept {
    ::close(echo.fd);
    try {
      echo.done(std::move(outcome));
    } catch (...) {
      // The callback answers its own call; one that throws loses only its answer.
    }
  }

  void run() noexcept {
    std::vector<Echo> waiting;
    std::vector<Echo> still;
    std::vector<pollfd> ready;
    for (;;) {
      try {
        {
          std::lock_guard lock(mutex_);
          for (Echo& echo : arriving_) waiting.push_back(std::move(echo));
          arriving_.clear();
        }
        ready.assign(1, pollfd{wake_read_, POLLIN, 0});
        auto now = std::chrono::steady_clock::now();
        long long timeout_ms = -1;
        for (const Echo& echo : waiting) {
          ready.push_back(pollfd{echo.fd, POLLIN, 0});
          // Rounded up, so the wait never ends a little early and spins.
          const long long left = std::max<long long>(
              0, std::chrono::ceil<std::chrono::milliseconds>(echo.deadline - now).count());
          timeout_ms = timeout_ms < 0 ? left : std::min(timeout_ms, left);
        }
        if (::poll(ready.data(), ready.size(), static_cast<int>(timeout_ms)) < 0 && errno != EINTR) {
          // Nothing can be waited for any more: every echo ends now rather than never.
          const std::string text = last_os_error().text;
          for (Echo& echo : waiting)
            finish(echo, std::unexpected(EchoError{EchoError::Kind::ReceiveFailed, text}));
          waiting.clear();
          continue;
        }
        if (ready[0].revents != 0) {
          char drained[64];
          while (::read(wake_read_, drained, sizeof drained) > 0) {
          }
        }
        now = std::chrono::steady_clock::now();
        still.clear();
        for (std::size_t i = 0; i < waiting.size(); ++i) {
          Echo& echo = waiting[i];
          std::optional<EchoOutcome> outcome;
          if (ready[i + 1].revents != 0) {
            std::string error;
            const Taken taken = take_replies(echo.fd, echo.raw, echo.probe, error);
            if (taken == Taken::Reply) outcome.emplace();
            if (taken == Taken::Failed)
              outcome = std::unexpected(EchoError{EchoError::Kind::ReceiveFailed, std::move(error)});
          }
          if (!outcome && now >= echo.deadline)
            outcome = std::unexpected(EchoError{EchoError::Kind::TimedOut, {}});
          if (outcome) {
            finish(echo, std::move(*outcome));
          } else {
            still.push_back(std::move(echo));
          }
        }
        waiting.swap(still);
      } catch (...) {
        // Out of memory while growing a list: the next round tries again with what it has.
      }
    }
  }

  std::mutex mutex_;
  std::vector<Echo> arriving_;
  int wake_read_ = -1;
  int wake_write_ = -1;
};

}  // namespace

EchoOutcome IcmpClient::echo(const IpAddress& destination, std::chrono::milliseconds limit) {
  const int fd = as_fd(handle_);
  const Probe probe = probe_for(destination, raw_);
  TRY(send_request(fd, probe));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      return std::unexpected(EchoError{EchoError::Kind::TimedOut, {}});
    }
    // Rounded up, so the wait never ends a little early and spins.
    const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left_ms));
    if (polled < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(EchoError{EchoError::Kind::ReceiveFailed, last_os_error().text});
    }
    if (polled == 0) continue;  // the loop's head decides whether the limit has passed
    std::string error;
    const Taken taken = take_replies(fd, raw_, probe, error);
    if (taken == Taken::Reply) return {};
    if (taken == Taken::Failed)
      return std::unexpected(EchoError{EchoError::Kind::ReceiveFailed, std::move(error)});
  }
}

void start_echo(IcmpClient client, const IpAddress& destination, std::chrono::milliseconds limit,
                EchoDone done) {
  EchoWaiter* const waiter = EchoWaiter::instance();
  if (waiter == nullptr) {
    done(client.echo(destination, limit));  // no waiting thread to be had: wait here
    return;
  }
  const Probe probe = probe_for(destination, client.raw_);
  if (auto sent = send_request(as_fd(client.handle_), probe); !sent) {
    done(std::move(sent));
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  waiter->add(EchoWaiter::Echo{as_fd(std::exchange(client.handle_, -1)), client.raw_, probe, deadline,
                               std::move(done)});
}

}  // namespace orvane::platform
