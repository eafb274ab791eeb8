// Single instance on Linux: a Unix socket keyed by the identifier, guarded by a lock file where the socket
// lives in the file system.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "platform/hand_over_message.h"
#include "platform/os_error.h"

namespace orvane::platform {
namespace {

// A hand-over is a few paths and arguments; anything larger is not one of ours.
constexpr std::size_t max_message_size = 1 << 20;
// How long one read of a hand-over may stall before the listener drops the connection.
constexpr int read_timeout_ms = 2000;
// How long a later start keeps trying to reach a first instance that holds the claim but is not listening
// yet (it may be between taking the lock and calling listen).
constexpr auto connect_patience = std::chrono::seconds(5);
constexpr int ack_timeout_ms = 5000;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct SocketAddress {
  sockaddr_un addr{};
  socklen_t length = 0;
  // Set for a socket in the file system: the socket's path and the lock file that guards it.
  std::optional<std::string> socket_path;
  std::optional<std::string> lock_path;
};

bool is_directory(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<SocketAddress> file_address(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0' || !is_directory(runtime)) return std::nullopt;
  std::string base = std::string(runtime) + "/" + std::string(identifier);
  SocketAddress address;
  std::string socket_path = base + ".sock";
  if (socket_path.size() >= sizeof(address.addr.sun_path)) return std::nullopt;
  address.addr.sun_family = AF_UNIX;
  std::memcpy(address.addr.sun_path, socket_path.data(), socket_path.size());
  address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_path.size() + 1);
  address.socket_path = socket_path;
  address.lock_path = base + ".lock";
  return address;
}

// Abstract sockets vanish with their process, so nothing is left behind; the user id keeps users apart.
SocketAddress abstract_address(std::string_view identifier) {
  SocketAddress address;
  std::string name = std::string(identifier) + ".single-instance." + std::to_string(::geteuid());
  address.addr.sun_family = AF_UNIX;
  const std::size_t length = std::min(name.size(), sizeof(address.addr.sun_path) - 1);
  std::memcpy(address.addr.sun_path + 1, name.data(), length);
  address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  return address;
}

Result<Fd> new_socket() {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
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

// Reads one hand-over up to the sender's end of stream; none when it is too large, stalls or is malformed.
std::optional<InstanceHandOver> read_hand_over(int fd) {
  std::string message;
  char buffer[4096];
  for (;;) {
    if (!wait_readable(fd, read_timeout_ms)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    message.append(buffer, static_cast<std::size_t>(n));
    if (message.size() > max_message_size) return std::nullopt;
  }
  return decode_hand_over(message);
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  return cred.uid == ::geteuid();
}

class PosixListener final : public InstanceListener {
 public:
  PosixListener(Fd socket, Fd lock, std::optional<std::string> socket_path, Fd wake_read, Fd wake_write,
                HandOverCallback on_hand_over)
      : socket_(std::move(socket)),
        lock_(std::move(lock)),
        socket_path_(std::move(socket_path)),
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
    if (socket_path_) ::unlink(socket_path_->c_str());
  }

 private:
  void listen_loop() noexcept {
    for (;;) {
      pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      const int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      Fd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client || !same_user(client.get())) continue;
      std::optional<InstanceHandOver> hand_over = read_hand_over(client.get());
      if (!hand_over) continue;
      write_all(client.get(), "1");
      client.reset();
      try {
        on_hand_over_(std::move(*hand_over));
      } catch (...) {
        // The callback belongs to the caller; a failure there must not end the listener.
      }
    }
  }

  Fd socket_;
  Fd lock_;
  std::optional<std::string> socket_path_;
  Fd wake_read_;
  Fd wake_write_;
  HandOverCallback on_hand_over_;
  std::thread thread_;
};

// Sends the hand-over to the instance listening at `address`; false when none could be reached in time.
bool deliver(const SocketAddress& address, const InstanceHandOver& hand_over) {
  const auto deadline = std::chrono::steady_clock::now() + connect_patience;
  for (;;) {
    Result<Fd> fd = new_socket();
    if (!fd) return false;
    if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) {
      if (!write_all(fd->get(), encode_hand_over(hand_over))) return false;
      ::shutdown(fd->get(), SHUT_WR);
      // Wait for the first instance to confirm, so that the hand-over is read before this process ends.
      if (wait_readable(fd->get(), ack_timeout_ms)) {
        char ack = 0;
        (void)::recv(fd->get(), &ack, 1, 0);
      }
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<std::unique_ptr<InstanceListener>> listen_at(const SocketAddress& address, Fd socket, Fd lock,
                                                    HandOverCallback on_hand_over) {
  if (::listen(socket.get(), 8) != 0) return std::unexpected(last_os_error());
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  auto listener = std::make_unique<PosixListener>(std::move(socket), std::move(lock), address.socket_path,
                                                  Fd(pipe_fds[0]), Fd(pipe_fds[1]), std::move(on_hand_over));
  if (Result<void> started = listener->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<InstanceListener>(std::move(listener));
}

// The file-system form: whoever holds the lock file is the first instance.
std::optional<Result<std::unique_ptr<InstanceListener>>> claim_in_runtime_dir(
    const SocketAddress& address, const InstanceHandOver& hand_over, HandOverCallback& on_hand_over) {
  Fd lock(::open(address.lock_path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return std::nullopt;
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::nullopt;
    deliver(address, hand_over);
    return std::unique_ptr<InstanceListener>();
  }
  // A socket file left by an instance that died is stale: the lock proves nobody listens on it.
  ::unlink(address.socket_path->c_str());
  Result<Fd> socket = new_socket();
  if (!socket) return std::unexpected(socket.error());
  if (::bind(socket->get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0)
    return std::unexpected(last_os_error());
  return listen_at(address, std::move(*socket), std::move(lock), std::move(on_hand_over));
}

}  // namespace

Result<std::unique_ptr<InstanceListener>> claim_single_instance(std::string_view identifier,
                                                                const InstanceHandOver& hand_over,
                                                                HandOverCallback on_hand_over) {
  if (std::optional<SocketAddress> address = file_address(identifier)) {
    if (auto claimed = claim_in_runtime_dir(*address, hand_over, on_hand_over)) return std::move(*claimed);
  }
  const SocketAddress address = abstract_address(identifier);
  Result<Fd> socket = new_socket();
  if (!socket) return std::unexpected(socket.error());
  if (::bind(socket->get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0)
    return listen_at(address, std::move(*socket), Fd(), std::move(on_hand_over));
  if (errno != EADDRINUSE) return std::unexpected(last_os_error());
  deliver(address, hand_over);
  return std::unique_ptr<InstanceListener>();
}

}  // namespace orvane::platform
