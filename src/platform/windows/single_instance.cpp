// Single instance on Windows: a named mutex claims the identifier, a named pipe carries the hand-over.
#include "platform/single_instance.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "platform/hand_over_message.h"
#include "platform/os_error.h"
#include "platform/windows/wide.h"

namespace orvane::platform {
namespace {

// A hand-over longer than 1 << 20 = 1,048,576 bytes is dropped undecoded; with 4096-byte reads the
// check trips on the 257th chunk, at 1,052,672 bytes.
constexpr DWORD max_message_size = 1 << 20;
// deliver() keeps retrying the pipe for up to five seconds after it starts, then gives up without
// a word.
constexpr auto connect_patience = std::chrono::seconds(5);

// A move-only owner of one handle. INVALID_HANDLE_VALUE is folded into nullptr, so one bool test
// covers both the CreateFileW/CreateNamedPipeW failure value and CreateMutexW's.
struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      value = std::exchange(other.value, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (value != nullptr) CloseHandle(value);
    value = nullptr;
  }
  explicit operator bool() const { return value != nullptr; }
};

// The "Local\" prefix puts the mutex in the session's own namespace, so only starts in the same
// session meet it.
std::wstring mutex_name(std::string_view identifier) {
  return to_wide("Local\\" + std::string(identifier));
}

std::wstring pipe_name(std::string_view identifier) {
  return to_wide("\\\\.\\pipe\\" + std::string(identifier) + ".single-instance");
}

class WindowsListener final : public InstanceListener {
 public:
  // The listener keeps the mutex handle for its whole life; while it is open, later starts get
  // ERROR_ALREADY_EXISTS.
  WindowsListener(Handle mutex, std::wstring pipe, HandOverCallback on_hand_over)
      : mutex_(std::move(mutex)), pipe_(std::move(pipe)), on_hand_over_(std::move(on_hand_over)) {}

  // The thread captures `this`, so the listener must stay where it is; claim_single_instance keeps
  // it on the heap.
  Result<void> start() {
    try {
      thread_ = std::thread([this] { listen_loop(); });
    } catch (const std::exception& e) {
      return fail(std::string("unable to start the single-instance listener: ") + e.what());
    }
    return {};
  }

  ~WindowsListener() override {
    // `stopping_` is set before the wake-up connection, so the woken loop sees it at once.
    if (!thread_.joinable()) return;
    stopping_ = true;
    // The listener waits in ConnectNamedPipe; a connection of our own wakes it to see the flag.
    // Between two pipe instances there is nothing to connect to, so keep trying until the thread is gone.
    while (running_) {
      Handle wake(CreateFileW(pipe_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      if (wake) break;
      if (GetLastError() == ERROR_PIPE_BUSY) {
        WaitNamedPipeW(pipe_.c_str(), 100);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    thread_.join();
  }

 private:
  void listen_loop() noexcept {
    // Clears `running_` on every way out of the loop, including a failed CreateNamedPipeW;
    // otherwise the destructor's wake-up loop would never end.
    struct Finished {
      std::atomic<bool>& running;
      ~Finished() { running = false; }
    } finished{running_};
    while (!stopping_) {
      Handle pipe(
          CreateNamedPipeW(pipe_.c_str(), PIPE_ACCESS_INBOUND,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                           PIPE_UNLIMITED_INSTANCES, 0, 64 * 1024, 0, nullptr));
      // Without a pipe the listener ends for good; later starts still find the mutex taken and
      // spend the full five seconds in deliver().
      if (!pipe) return;
      // ERROR_PIPE_CONNECTED means a client connected between creation and the wait, which is
      // still a good connection.
      if (!ConnectNamedPipe(pipe.value, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) continue;
      // The destructor's wake-up connection ends up here and is not read.
      if (stopping_) return;
      std::string message;
      char buffer[4096];
      DWORD read = 0;
      bool too_large = false;
      // Reads until the writer closes its end, when ReadFile fails or returns zero bytes.
      while (ReadFile(pipe.value, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        message.append(buffer, read);
        if (message.size() > max_message_size) {
          too_large = true;
          break;
        }
      }
      // Disconnecting before the callback frees the sender; the handle closes at the end of the
      // pass, and the next pass creates a fresh instance.
      DisconnectNamedPipe(pipe.value);
      if (too_large) continue;
      // A message that does not decode is dropped silently.
      if (std::optional<InstanceHandOver> hand_over = decode_hand_over(message)) {
        try {
          on_hand_over_(std::move(*hand_over));
        } catch (...) {
          // The callback belongs to the caller; a failure there must not end the listener.
        }
      }
    }
  }

  Handle mutex_;
  std::wstring pipe_;
  HandOverCallback on_hand_over_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

void deliver(const std::wstring& pipe, const InstanceHandOver& hand_over) {
  const auto deadline = std::chrono::steady_clock::now() + connect_patience;
  const std::string message = encode_hand_over(hand_over);
  for (;;) {
    Handle client(CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (client) {
      DWORD written = 0;
      WriteFile(client.value, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
      // On a pipe this waits until the listener has read the bytes, so the sender does not go on
      // before its message is taken.
      FlushFileBuffers(client.value);
      return;
    }
    // The deadline is checked only after a failed open, so one attempt always happens.
    if (std::chrono::steady_clock::now() >= deadline) return;
    // Busy: another start is being served; missing: the first instance has not created the pipe yet.
    if (GetLastError() == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(pipe.c_str(), 200);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

}  // namespace

Result<std::unique_ptr<InstanceListener>> claim_single_instance(const std::filesystem::path& /*folder*/,
                                                                std::string_view identifier,
                                                                const InstanceHandOver& hand_over,
                                                                HandOverCallback on_hand_over) {
  // With an existing mutex, CreateMutexW still returns a handle and reports ERROR_ALREADY_EXISTS
  // through GetLastError.
  Handle mutex(CreateMutexW(nullptr, TRUE, mutex_name(identifier).c_str()));
  if (!mutex) return std::unexpected(last_os_error());
  const std::wstring pipe = pipe_name(identifier);
  // For a second start: its message is handed over, its handle closes at return, and success comes
  // with an empty listener.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    deliver(pipe, hand_over);
    return std::unique_ptr<InstanceListener>();
  }
  auto listener = std::make_unique<WindowsListener>(std::move(mutex), pipe, std::move(on_hand_over));
  TRY(listener->start());
  return std::unique_ptr<InstanceListener>(std::move(listener));
}

}  // namespace orvane::platform
