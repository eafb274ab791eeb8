// ICMP echo on Windows: the system's echo service (IcmpSendEcho), GetAddrInfoW and the adapter table.
// Winsock before windows.h, and the IP helper's headers after it: each needs what the one before declares.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include <icmpapi.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/icmp.h"
#include "platform/os_error.h"
#include "platform/windows/handle_value.h"
#include "platform/windows/wide.h"

namespace orvane::platform {
namespace {

// Winsock must be started once before any name lookup or socket; it stays up for the process's life.
void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    (void)WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// The echo service reports its own status codes (11000 and up), whose messages live in the IP helper
// rather than in the system's message table.
std::string echo_error_text(DWORD code) {
  if (code >= IP_STATUS_BASE && code < IP_STATUS_BASE + 1000) {
    wchar_t buf[256];
    DWORD size = static_cast<DWORD>(std::size(buf));
    if (GetIpErrorString(code, buf, &size) == NO_ERROR) {
      std::wstring_view message(buf);
      while (!message.empty() &&
             (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.remove_suffix(1);
      }
      return from_wide(message) + " (os error " + std::to_string(code) + ")";
    }
  }
  return os_error_text(static_cast<int>(code));
}

std::optional<IpAddress> from_sockaddr(const sockaddr* address) {
  IpAddress ip;
  if (address->sa_family == AF_INET) {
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
// sent) to a public resolver's address.
std::optional<in_addr> outbound_local_address() {
  start_winsock();
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return std::nullopt;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(80);
  remote.sin_addr.s_addr = htonl(0x08080808);
  int length = sizeof local;
  std::optional<in_addr> found;
  if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    found = local.sin_addr;
  }
  ::closesocket(s);
  return found;
}

}  // namespace

Result<std::vector<IpAddress>> resolve_host(std::string_view host) {
  start_winsock();
  if (host.find('\0') != std::string_view::npos) return fail(os_error_text(WSAHOST_NOT_FOUND));
  const std::wstring name = to_wide(host);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket kind
  ADDRINFOW* found = nullptr;
  const int rc = GetAddrInfoW(name.c_str(), nullptr, &hints, &found);
  if (rc == WSANO_DATA) return std::vector<IpAddress>{};
  if (rc != 0) return fail(os_error_text(rc));
  std::vector<IpAddress> addresses;
  for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr) continue;
    auto ip = from_sockaddr(entry->ai_addr);
    if (ip && std::find(addresses.begin(), addresses.end(), *ip) == addresses.end()) addresses.push_back(*ip);
  }
  FreeAddrInfoW(found);
  return addresses;
}

std::optional<std::string> find_default_interface() {
  const auto local = outbound_local_address();
  if (!local) return std::nullopt;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_INET,
                              GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return std::nullopt;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      if (reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == local->s_addr) {
        return std::string(adapter->AdapterName);
      }
    }
  }
  return std::nullopt;
}

IcmpClient::IcmpClient(IcmpClient&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), raw_(other.raw_) {}

IcmpClient& IcmpClient::operator=(IcmpClient&& other) noexcept {
  if (this != &other) {
    if (as_handle(handle_) != INVALID_HANDLE_VALUE) IcmpCloseHandle(as_handle(handle_));
    handle_ = std::exchange(other.handle_, -1);
    raw_ = other.raw_;
  }
  return *this;
}

IcmpClient::~IcmpClient() {
  if (as_handle(handle_) != INVALID_HANDLE_VALUE) IcmpCloseHandle(as_handle(handle_));
}

Result<IcmpClient> IcmpClient::open() {
  HANDLE service = IcmpCreateFile();
  if (service == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
  return IcmpClient(reinterpret_cast<std::intptr_t>(service), false);
}

// The echo service picks the route for each destination; there is no binding to give it.
Result<bool> IcmpClient::bind_to_interface(const std::string&) {
  return false;
}

EchoOutcome IcmpClient::echo(const IpAddress& destination, std::chrono::milliseconds limit) {
  if (destination.family != IpAddress::Family::V4) {
    return std::unexpected(EchoError{EchoError::Kind::SendRefused, os_error_text(WSAEAFNOSUPPORT)});
  }
  IPAddr to = 0;
  std::memcpy(&to, destination.bytes.data(), 4);
  char payload[8] = {};
  // Room for one reply with its payload, and for an ICMP error message that carries our request.
  alignas(ICMP_ECHO_REPLY) unsigned char reply[sizeof(ICMP_ECHO_REPLY) + sizeof payload + 64];
  const DWORD count = IcmpSendEcho(as_handle(handle_), to, payload, sizeof payload, nullptr, reply,
                                   sizeof reply, static_cast<DWORD>(limit.count()));
  if (count == 0) {
    const DWORD code = GetLastError();
    if (code == IP_REQ_TIMED_OUT) return std::unexpected(EchoError{EchoError::Kind::TimedOut, {}});
    return std::unexpected(EchoError{EchoError::Kind::SendRefused, echo_error_text(code)});
  }
  // An error message from a router on the way (unreachable, time exceeded) is no reply to our request.
  const auto* first = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply);
  if (first->Status != IP_SUCCESS) return std::unexpected(EchoError{EchoError::Kind::TimedOut, {}});
  return {};
}

// The echo service's call blocks for up to the limit, so each echo waits on a thread of its own that
// ends with it; no worker of the caller's is held meanwhile.
void start_echo(IcmpClient client, const IpAddress& destination, std::chrono::milliseconds limit,
                EchoDone done) {
  auto echo = std::make_shared<IcmpClient>(std::move(client));
  try {
    std::thread([echo, destination, limit, done] {
      try {
        done(echo->echo(destination, limit));
      } catch (...) {
        // The callback answers its own call; one that throws loses only its answer.
      }
    }).detach();
  } catch (const std::exception&) {
    done(echo->echo(destination, limit));  // no thread to be had: wait here
  }
}

}  // namespace orvane::platform
