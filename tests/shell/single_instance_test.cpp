// Single instance: the first claim listens, a later one hands its arguments over and is told to end. Both
// forms of the socket are used: in $XDG_RUNTIME_DIR, and in the abstract namespace when that is not set.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "../support/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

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

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<InstanceHandOver> hand_overs_;
};

enum class Where { RuntimeDir, Abstract };

class SingleInstance : public ::testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    if (GetParam() == Where::RuntimeDir) {
      ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    identifier_ = "com.orvane.test." + std::to_string(::getpid()) + "." +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : identifier_) {
      if (c == '/') c = '_';
    }
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  std::optional<std::string> saved_;
  testing::TempDir runtime_{"orvane-si"};
  std::string identifier_;
};

TEST_P(SingleInstance, LaterStartHandsOverItsArgumentsAndEnds) {
  Received received;
  auto first = claim_single_instance(identifier_, {{"--a"}, "/first"}, received.callback());
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_NE(*first, nullptr);

  const InstanceHandOver later{{"two words", "", "ünïcode"}, "/some/dir"};
  auto second =
      claim_single_instance(identifier_, later, [](InstanceHandOver) { FAIL() << "not the first"; });
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(*second, nullptr);

  std::optional<InstanceHandOver> got = received.wait_for(1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, later.args);
  EXPECT_EQ(got->cwd, "/some/dir");

  // A start with no arguments at all hands over too.
  auto third = claim_single_instance(identifier_, {{}, "/"}, {});
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, nullptr);
  got = received.wait_for(2);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->args.empty());
}

TEST_P(SingleInstance, ClaimIsFreedWhenTheFirstInstanceEnds) {
  Received received;
  {
    auto first = claim_single_instance(identifier_, {}, received.callback());
    ASSERT_TRUE(first && *first);
  }
  auto next = claim_single_instance(identifier_, {}, received.callback());
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_NE(*next, nullptr);
}

TEST_P(SingleInstance, GarbageFromAnotherClientIsIgnored) {
  Received received;
  auto first = claim_single_instance(identifier_, {}, received.callback());
  ASSERT_TRUE(first && *first);
  // A client that sends something that is not a hand-over (no terminating NUL) is dropped.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socklen_t length = 0;
  if (GetParam() == Where::RuntimeDir) {
    const std::string path = (runtime_.path() / (identifier_ + ".sock")).string();
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  } else {
    const std::string name = identifier_ + ".single-instance." + std::to_string(::geteuid());
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), length), 0);
  ASSERT_EQ(::write(fd, "junk", 4), 4);
  ::close(fd);
  // The listener still serves real hand-overs afterwards.
  auto second = claim_single_instance(identifier_, {{"x"}, "/"}, {});
  ASSERT_TRUE(second && *second == nullptr);
  std::optional<InstanceHandOver> got = received.wait_for(1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"x"});
}

INSTANTIATE_TEST_SUITE_P(Where, SingleInstance, ::testing::Values(Where::RuntimeDir, Where::Abstract),
                         [](const auto& row) {
                           return row.param == Where::RuntimeDir ? "RuntimeDir" : "Abstract";
                         });

TEST(SingleInstanceFiles, StaleSocketFileDoesNotBlockTheFirstInstance) {
  const testing::TempDir runtime_dir("orvane-si-stale");
  const fs::path& runtime = runtime_dir.path();
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string identifier = "com.orvane.test.stale." + std::to_string(::getpid());
  // A socket bound and abandoned, as by an instance that was killed.
  {
    const std::string path = (runtime / (identifier + ".sock")).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto first = claim_single_instance(identifier, {}, {});
  EXPECT_TRUE(first && *first != nullptr);
  first->reset();
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace orvane::platform
