// Single instance on Linux: a lock file and a Unix socket in a folder of the program's own. Whoever holds the
// lock is the first instance and listens on the socket; a later start connects and hands over.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/hand_over_message.h"
#include "platform/os_error.h"
#include "platform/posix/owned_fd.h"

namespace orvane::platform {
namespace {

using posix::OwnedFd;
using Clock = std::chrono::steady_clock;

// A hand-over is a few paths and arguments; anything larger is not one of ours.
constexpr std::size_t max_message_size = 1 << 20;
// How long one connection may take to deliver its whole hand-over, however it trickles.
constexpr auto hand_over_patience = std::chrono::seconds(5);
// Connections served at once. One more pushes out the oldest, so idle connections can't crowd out a real
// later start.
constexpr std::size_t max_clients = 32;
// How long a later start keeps trying to reach a first instance that holds the lock but is not listening
// yet (it may be between taking the lock and calling listen).
constexpr auto connect_patience = std::chrono::seconds(5);
constexpr int ack_timeout_ms = 5000;
// How long the listening socket is left alone after an accept found no descriptor free: the connection
// stays queued, and polling the socket again at once would only spin.
constexpr auto accept_pause = std::chrono::milliseconds(100);

// The folder, opened without following a link, when it is the caller's own and nobody else may write it.
Result<OwnedFd> open_own_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_os_error());
  OwnedFd fd = OwnedFd::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd) return std::unexpected(last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail("the single-instance folder " + folder.string() + " is not the program's own");
  return fd;
}

// The lock file in the folder, never through a link, and only when it is the caller's own regular file.
Result<OwnedFd> open_lock(int folder, const std::string& name) {
  OwnedFd fd = OwnedFd::open_at(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!fd) return std::unexpected(last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return fail("the single-instance lock " + name + " is not the program's own");
  return fd;
}

// The socket's address through the open folder itself, so that it is the checked folder whatever happens
// to the folder's path.
Result<sockaddr_un> socket_address(int folder, const std::string& name) {
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return fail("the single-instance socket's name is too long");
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

const sockaddr* as_sockaddr(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

Result<OwnedFd> new_socket(int flags = 0) {
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  if (!fd) return std::unexpected(last_os_error());
  return fd;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// Whether the process at the other end runs as our own user. For a listener that is the user it had when
// it began listening.
bool same_user(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  return cred.uid == ::geteuid();
}

// One later start's connection while its hand-over arrives.
struct Client {
  OwnedFd fd;
  std::string message;
  Clock::time_point deadline;
};

class PosixListener final : public InstanceListener {
 public:
  PosixListener(OwnedFd folder, std::string socket_name, OwnedFd socket, OwnedFd lock, OwnedFd wake_read,
                OwnedFd wake_write, HandOverCallback on_hand_over)
      : folder_(std::move(folder)),
        socket_name_(std::move(socket_name)),
        socket_(std::move(socket)),
        lock_(std::move(lock)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)),
        on_hand_over_(std::move(on_hand_over)) {}

  Result<void> start() {
    try {
      thread_ = std::thread([this] { listen_loop(); });
    } catch (const std::exception& e) {
      return fail(std::string("unable to start the single-instance listener: ") + e.what());
    }
    return {};
  }

  ~PosixListener() override {
    if (thread_.joinable()) {
      const char byte = 0;
      while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    // The socket file goes before the lock is released, so a newer instance's socket is never removed.
    ::unlinkat(folder_.get(), socket_name_.c_str(), 0);
  }

 private:
  void listen_loop() noexcept {
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    Clock::time_point accept_again{};  // the listening socket is watched again from then on
    for (;;) {
      const Clock::time_point now = Clock::now();
      std::erase_if(clients, [now](const Client& c) { return c.deadline <= now; });
      int timeout_ms = -1;
      const auto wait_until = [&](Clock::time_point then) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(then - now).count();
        if (timeout_ms < 0 || left < timeout_ms) timeout_ms = static_cast<int>(left);
      };
      const bool accepting = now >= accept_again;
      if (!accepting) wait_until(accept_again);
      fds.assign(
          {{socket_.get(), static_cast<short>(accepting ? POLLIN : 0), 0}, {wake_read_.get(), POLLIN, 0}});
      for (const Client& client : clients) {
        fds.push_back({client.fd.get(), POLLIN, 0});
        wait_until(client.deadline);
      }
      const int n = ::poll(fds.data(), fds.size(), timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents != 0) return;

      // Clients first, from the back, so that removing one leaves the others' places as they were.
      for (std::size_t i = clients.size(); i-- > 0;) {
        if (fds[i + 2].revents != 0 && !serve(clients[i]))
          clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if ((fds[0].revents & POLLIN) != 0 && !accept_all(clients)) accept_again = Clock::now() + accept_pause;
    }
  }

  // Takes every waiting connection; false when one had to stay queued for want of a descriptor.
  bool accept_all(std::vector<Client>& clients) {
    for (;;) {
      OwnedFd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!client) return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
      if (!same_user(client.get())) continue;
      if (clients.size() >= max_clients) clients.erase(clients.begin());
      clients.push_back(Client{std::move(client), {}, Clock::now() + hand_over_patience});
    }
  }

  // Reads what the client sent; false once the client is done with (answered, or dropped).
  bool serve(Client& client) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(client.fd.get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) break;
      client.message.append(buffer, static_cast<std::size_t>(n));
      if (client.message.size() > max_message_size) return false;
    }
    // The sender's end of stream: a whole message, or nothing of ours.
    std::optional<InstanceHandOver> hand_over = decode_hand_over(client.message);
    if (!hand_over) return false;
    (void)::send(client.fd.get(), "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    client.fd.reset();
    try {
      on_hand_over_(std::move(*hand_over));
    } catch (...) {
      // The callback belongs to the caller; a failure there must not end the listener.
    }
    return false;
  }

  OwnedFd folder_;
  std::string socket_name_;
  OwnedFd socket_;
  OwnedFd lock_;
  OwnedFd wake_read_;
  OwnedFd wake_write_;
  HandOverCallback on_hand_over_;
  std::thread thread_;
};

enum class Delivery { Delivered, OtherUser, Unreachable };

// Sends the hand-over to the instance listening at `address`, but only to one that runs as our own user.
Delivery deliver(const sockaddr_un& address, const InstanceHandOver& hand_over) {
  const auto deadline = Clock::now() + connect_patience;
  for (;;) {
    Result<OwnedFd> fd = new_socket();
    if (!fd) return Delivery::Unreachable;
    if (::connect(fd->get(), as_sockaddr(address), sizeof address) == 0) {
      if (!same_user(fd->get())) return Delivery::OtherUser;
      if (!write_all(fd->get(), encode_hand_over(hand_over))) return Delivery::Unreachable;
      ::shutdown(fd->get(), SHUT_WR);
      // Wait for the first instance to confirm, so that the hand-over is read before this process ends.
      if (wait_readable(fd->get(), ack_timeout_ms)) {
        char ack = 0;
        (void)::recv(fd->get(), &ack, 1, 0);
      }
      return Delivery::Delivered;
    }
    if (Clock::now() >= deadline) return Delivery::Unreachable;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<std::unique_ptr<InstanceListener>> listen_in(OwnedFd folder, const std::string& socket_name,
                                                    const sockaddr_un& address, OwnedFd lock,
                                                    HandOverCallback on_hand_over) {
  // A socket file left by an instance that died is stale: the lock proves nobody listens on it.
  ::unlinkat(folder.get(), socket_name.c_str(), 0);
  OwnedFd socket = TRY(new_socket(SOCK_NONBLOCK));
  if (::bind(socket.get(), as_sockaddr(address), sizeof address) != 0)
    return std::unexpected(last_os_error());
  if (::listen(socket.get(), SOMAXCONN) != 0) return std::unexpected(last_os_error());
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  auto listener =
      std::make_unique<PosixListener>(std::move(folder), socket_name, std::move(socket), std::move(lock),
                                      OwnedFd(pipe_fds[0]), OwnedFd(pipe_fds[1]), std::move(on_hand_over));
  TRY(listener->start());
  return std::unique_ptr<InstanceListener>(std::move(listener));
}

}  // namespace

Result<std::unique_ptr<InstanceListener>> claim_single_instance(const std::filesystem::path& folder,
                                                                std::string_view identifier,
                                                                const InstanceHandOver& hand_over,
                                                                HandOverCallback on_hand_over) {
  OwnedFd dir = TRY(open_own_folder(folder));
  const std::string socket_name = std::string(identifier) + ".sock";
  const sockaddr_un address = TRY(socket_address(dir.get(), socket_name));
  OwnedFd lock = TRY(open_lock(dir.get(), std::string(identifier) + ".lock"));

  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
    return listen_in(std::move(dir), socket_name, address, std::move(lock), std::move(on_hand_over));
  if (errno != EWOULDBLOCK) return std::unexpected(last_os_error());
  // Another instance holds the claim. A listener of another user is not ours to obey: this start goes on,
  // with a listener that hears nothing, since the claim can't be had.
  if (deliver(address, hand_over) == Delivery::OtherUser) return std::make_unique<InstanceListener>();
  return std::unique_ptr<InstanceListener>();
}

}  // namespace orvane::platform
