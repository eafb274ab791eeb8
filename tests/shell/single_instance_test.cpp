// Single instance: the first claim listens, a later one hands its arguments over and is told to end. The
// folder and the lock must be the caller's own and are never reached through a link, a listener of another
// user is ignored, and connections that stall or trickle don't delay a real later start.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/files.h"
#include "../support/temp_dir.h"
#include "platform/hand_over_message.h"

extern char** environ;

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uid_t nobody = 65534;

class Received {
 public:
  HandOverCallback callback() {
    return [this](InstanceHandOver hand_over) {
      std::lock_guard lock(mutex_);
      hand_overs_.push_back(std::move(hand_over));
      changed_.notify_all();
    };
  }
  std::optional<InstanceHandOver> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return hand_overs_.size() >= count; }))
      return std::nullopt;
    return hand_overs_[count - 1];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return hand_overs_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<InstanceHandOver> hand_overs_;
};

// A client socket connected to `path`; -1 when it can't connect.
int connect_to(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

class SingleInstance : public ::testing::Test {
 protected:
  fs::path socket_path() const { return folder_ / (identifier_ + ".sock"); }
  fs::path lock_path() const { return folder_ / (identifier_ + ".lock"); }

  Result<std::unique_ptr<InstanceListener>> claim(const InstanceHandOver& hand_over,
                                                  HandOverCallback callback) {
    return claim_single_instance(folder_, identifier_, hand_over, std::move(callback));
  }

  testing::TempDir tmp_{"orvane-si"};
  // Each test has a folder of its own: runs at the same time never meet.
  fs::path folder_ = tmp_.path() / "run";
  std::string identifier_ = "com.orvane.test";
};

TEST_F(SingleInstance, LaterStartHandsOverItsArgumentsAndEnds) {
  Received received;
  auto first = claim({{"--a"}, "/first"}, received.callback());
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_NE(*first, nullptr);
  // The folder is made for the caller alone.
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const InstanceHandOver later{{"two words", "", "ünïcode"}, "/some/dir"};
  auto second = claim(later, [](InstanceHandOver) { FAIL() << "not the first"; });
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(*second, nullptr);

  std::optional<InstanceHandOver> got = received.wait_for(1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, later.args);
  EXPECT_EQ(got->cwd, "/some/dir");

  // A start with no arguments at all hands over too.
  auto third = claim({{}, "/"}, {});
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, nullptr);
  got = received.wait_for(2);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->args.empty());
}

TEST_F(SingleInstance, ClaimIsFreedWhenTheFirstInstanceEnds) {
  Received received;
  {
    auto first = claim({}, received.callback());
    ASSERT_TRUE(first && *first);
  }
  EXPECT_FALSE(fs::exists(socket_path()));
  auto next = claim({}, received.callback());
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_NE(*next, nullptr);
}

TEST_F(SingleInstance, GarbageFromAnotherClientIsIgnored) {
  Received received;
  auto first = claim({}, received.callback());
  ASSERT_TRUE(first && *first);
  // A client that sends something that is not a hand-over (no terminating NUL) is dropped.
  const int fd = connect_to(socket_path());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "junk", 4), 4);
  ::close(fd);
  // The listener still serves real hand-overs afterwards.
  auto second = claim({{"x"}, "/"}, {});
  ASSERT_TRUE(second && *second == nullptr);
  std::optional<InstanceHandOver> got = received.wait_for(1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"x"});
}

TEST_F(SingleInstance, StaleSocketFileDoesNotBlockTheFirstInstance) {
  fs::create_directory(folder_);
  fs::permissions(folder_, fs::perms::owner_all);
  // A socket bound and abandoned, as by an instance that was killed.
  {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto first = claim({}, {});
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_NE(*first, nullptr);
}

// Connections that send nothing, or one byte now and then, are served side by side with a real later
// start, which is answered at once.
TEST_F(SingleInstance, StalledClientsDelayNoRealLaterStart) {
  Received received;
  auto first = claim({}, received.callback());
  ASSERT_TRUE(first && *first);
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    const int fd = connect_to(socket_path());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    const int fd = connect_to(socket_path());
    while (!stop) {
      (void)::send(fd, "a", 1, MSG_NOSIGNAL);
      for (int i = 0; i < 15 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
  });
  // Let the listener take up every one of them first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const auto began = Clock::now();
  auto second = claim({{"real"}, "/"}, {});
  ASSERT_TRUE(second && *second == nullptr);
  std::optional<InstanceHandOver> got = received.wait_for(1);
  const auto took = Clock::now() - began;
  stop = true;
  trickler.join();
  for (const int fd : idle) ::close(fd);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"real"});
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_EQ(received.count(), 1u);
}

// The processor time this process has used so far.
std::chrono::microseconds processor_time() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// With no descriptor free, a waiting connection can't be accepted: the listener waits for one instead of
// spinning on its socket, and serves the connection once one is free again.
TEST_F(SingleInstance, NoFreeDescriptorMakesTheListenerWaitNotSpin) {
  Received received;
  auto first = claim({}, received.callback());
  ASSERT_TRUE(first && *first);
  // One hand-over first, so the listener is under way (and the sanitizers have checked its calls, which
  // needs descriptors of their own) before none is free.
  auto warm = claim({{"first"}, "/"}, {});
  ASSERT_TRUE(warm && *warm == nullptr);
  ASSERT_TRUE(received.wait_for(1));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Every descriptor below the lowest free one is taken: with the limit there, none can be opened.
  const int lowest_free = ::dup(fd);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit usual{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &usual), 0);
  rlimit none_free = usual;
  none_free.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_free), 0);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const auto used_before = processor_time();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto used = processor_time() - used_before;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
  ASSERT_TRUE(connected);
  EXPECT_LT(used, std::chrono::milliseconds(150)) << "the listener spun while no descriptor was free";

  const std::string message = encode_hand_over({{"queued"}, "/"});
  ASSERT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
  ::shutdown(fd, SHUT_WR);
  std::optional<InstanceHandOver> got = received.wait_for(2);
  ::close(fd);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"queued"});
}

// What the folder and the lock may not be. Each is refused, and nothing is made where a link points.
TEST_F(SingleInstance, FolderAndLockMustBeTheCallersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"folder_is_a_link",
       [&] {
         fs::create_directory(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all);
         fs::create_directory_symlink(elsewhere, folder_);
       }},
      {"folder_of_another_user",
       [&] {
         fs::create_directory(folder_);
         ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
         ASSERT_EQ(::chown(folder_.c_str(), nobody, nobody), 0);
       }},
      {"folder_writable_by_others",
       [&] {
         fs::create_directory(folder_);
         ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
       }},
      {"lock_is_a_link",
       [&] {
         fs::create_directory(folder_);
         fs::permissions(folder_, fs::perms::owner_all);
         fs::create_symlink(elsewhere, lock_path());
       }},
      {"lock_of_another_user",
       [&] {
         fs::create_directory(folder_);
         fs::permissions(folder_, fs::perms::owner_all);
         testing::write_bytes(lock_path(), "");
         ASSERT_EQ(::chmod(lock_path().c_str(), 0600), 0);
         ASSERT_EQ(::chown(lock_path().c_str(), nobody, nobody), 0);
       }},
      {"lock_readable_by_others",
       [&] {
         fs::create_directory(folder_);
         fs::permissions(folder_, fs::perms::owner_all);
         testing::write_bytes(lock_path(), "");
         ASSERT_EQ(::chmod(lock_path().c_str(), 0644), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::remove_all(elsewhere);
    c.plant();
    auto claimed = claim({}, {});
    EXPECT_FALSE(claimed) << "claimed";
    EXPECT_FALSE(fs::exists(elsewhere / (identifier_ + ".lock")));
    EXPECT_FALSE(fs::exists(elsewhere / (identifier_ + ".sock")));
    if (!fs::is_directory(elsewhere)) {
      EXPECT_FALSE(fs::exists(elsewhere));
    }
  }
}

// The environment variable that turns this test program into the other user's listener.
constexpr const char* holder_variable = "ORVANE_TEST_INSTANCE_HOLDER";

// A process of another user holds the lock and listens on the socket. The later start sends it nothing
// and goes on with a listener of its own kind: it starts.
TEST_F(SingleInstance, AnotherUsersListenerIsIgnored) {
  if (std::getenv(holder_variable) != nullptr) GTEST_SKIP() << "inside the helper run";
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  // Made here, as root, and handed to the other user's process: the lock and the bound socket.
  fs::create_directory(folder_);
  fs::permissions(folder_, fs::perms::owner_all);
  // Both moved well above 4, so that placing them on 3 and 4 in the helper can't overwrite one with the
  // other.
  const auto high = [](int fd) {
    const int moved = ::fcntl(fd, F_DUPFD, 10);
    ::close(fd);
    return moved;
  };
  const int lock = high(::open(lock_path().c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_GE(lock, 0);
  const int socket = high(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=SingleInstanceHelper.HoldTheClaimAsAnotherUser";
  std::vector<std::string> args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   self,      filter};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {std::string(holder_variable) + "=1"};
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe first: it may sit on 3 or 4 itself.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, lock, 3);
  posix_spawn_file_actions_adddup2(&actions, socket, 4);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, "/usr/bin/setpriv", &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(lock);
  ::close(socket);

  // Everything the helper writes, up to its end.
  std::string said;
  auto read_until = [&](std::string_view word) {
    char buffer[256];
    while (said.find(word) == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return false;
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) return false;
      said.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  };
  ASSERT_TRUE(read_until("listening\n")) << said;

  Received received;
  auto claimed = claim({{"secret", "args"}, "/root/cwd"}, received.callback());
  ASSERT_TRUE(claimed) << claimed.error().text;
  EXPECT_NE(*claimed, nullptr) << "handed over to another user's listener";
  EXPECT_TRUE(read_until("received 0 bytes\n")) << said;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
}

// The other user's side of AnotherUsersListenerIsIgnored: runs only as its helper, under that user, with
// the lock on descriptor 3 and the bound socket on 4.
TEST(SingleInstanceHelper, HoldTheClaimAsAnotherUser) {
  if (std::getenv(holder_variable) == nullptr) GTEST_SKIP() << "runs only as the helper of a test";
  ASSERT_EQ(::getuid(), nobody);
  ASSERT_EQ(::flock(3, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::listen(4, 8), 0);
  std::printf("listening\n");
  std::fflush(stdout);
  pollfd waiting{4, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 20000), 1) << "nobody came";
  const int client = ::accept(4, nullptr, nullptr);
  ASSERT_GE(client, 0);
  std::size_t total = 0;
  char buffer[4096];
  for (;;) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  std::printf("received %zu bytes\n", total);
  std::fflush(stdout);
}

}  // namespace
}  // namespace orvane::platform
