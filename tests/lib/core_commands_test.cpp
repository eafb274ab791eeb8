// The core's commands through the dispatcher, with the fake core: the page's road of one connect and
// disconnect, argument errors that start nothing, and the ping answered by its task.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "../fixtures/core_harness.h"
#include "lib/dispatcher.h"
#include "services/supervisor.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace orvane::lib {
namespace {

using testing::RecordingApp;
using testing::TempDir;

class CoreCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    call("stop_vpn");  // a core left by a failed test would make every start "Already running"
    testing::write_bytes(data_.path() / "profiles" / "p.json",
                         R"({"name":"n","login":"","config":{"log":{},"outbounds":[]}})");
  }
  void TearDown() override { call("stop_vpn"); }

  // The one answer of a call (a task's answer is awaited), as "resolved: JSON" or "rejected: JSON".
  std::string call(std::string name, std::string json = "{}") {
    std::mutex mutex;
    std::optional<CommandResult> answer;
    const bool handled = dispatch_command(recorder_.app(), CommandCall{std::move(name), JsonPayload{json}},
                                          [&](CommandResult result) {
                                            std::lock_guard lock(mutex);
                                            EXPECT_FALSE(answer.has_value()) << "answered twice";
                                            answer = std::move(result);
                                          });
    if (!handled) return "not handled";
    EXPECT_TRUE(testing::wait_until([&] {
      std::lock_guard lock(mutex);
      return answer.has_value();
    }));
    std::lock_guard lock(mutex);
    if (!answer) return "no answer";
    return (answer->success ? "resolved: " : "rejected: ") + answer->json;
  }

  TempDir data_{"orvane dispatch core"};
  RecordingApp recorder_{data_.path()};
  testing::LogCapture log_;
};

TEST_F(CoreCommandsTest, ConnectAndDisconnectAsThePageDoes) {
  EXPECT_EQ(call("status_vpn"), "resolved: false");
  EXPECT_EQ(call("start_vpn", R"({"profile":"p","logging":true,"app":1})"), "resolved: null");
  EXPECT_EQ(call("status_vpn"), "resolved: true");
  EXPECT_EQ(call("start_vpn", R"({"profile":"p","logging":false})"), R"(rejected: "Already running")");
  EXPECT_EQ(call("stop_vpn"), "resolved: null");
  EXPECT_EQ(call("stop_vpn"), R"(rejected: "Not running")");
  EXPECT_EQ(recorder_.state_events(), (std::vector<std::string>{"vpn_connected", "vpn_disconnected"}));
}

struct BadStart {
  const char* label;
  const char* args;
  const char* answer;
};

const BadStart kBadStarts[] = {
    {"logging_as_text", R"({"profile":"p","logging":"true"})",
     R"(rejected: "invalid args `logging` for command `start_vpn`: invalid type: string \"true\", expected a boolean")"},
    {"no_profile", R"({"logging":false})",
     R"(rejected: "invalid args `profile` for command `start_vpn`: command start_vpn missing required key profile")"},
    {"missing_profile_file", R"({"profile":"nothing","logging":false})",
     R"x(rejected: "Failed to read profile: No such file or directory (os error 2)")x"},
};

class BadStartTest : public CoreCommandsTest, public ::testing::WithParamInterface<BadStart> {};

TEST_P(BadStartTest, StartsNothing) {
#ifdef _WIN32
  if (std::string_view(GetParam().label) == "missing_profile_file") GTEST_SKIP() << "POSIX error text";
#endif
  EXPECT_EQ(call("start_vpn", GetParam().args), GetParam().answer);
  EXPECT_EQ(call("status_vpn"), "resolved: false");
  EXPECT_TRUE(recorder_.state_events().empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, BadStartTest, ::testing::ValuesIn(kBadStarts),
                         [](const auto& row) { return std::string(row.param.label); });

// The caller that passes a start on (the window's loop) is never held up by it: the call goes to the control
// lane, which waits its turn at the slot while the caller goes on; the answer comes after "vpn_connected".
TEST_F(CoreCommandsTest, StartLeavesTheCallerFreeAndAnswersAfterItsEvent) {
  struct Sequence {
    std::mutex mutex;
    std::vector<std::string> items;
    void add(std::string item) {
      std::lock_guard lock(mutex);
      items.push_back(std::move(item));
    }
    std::vector<std::string> get() {
      std::lock_guard lock(mutex);
      return items;
    }
  };
  auto sequence = std::make_shared<Sequence>();
  App app = recorder_.app();
  app.emit_event = [sequence](std::string_view name, std::optional<std::string_view>) -> Result<void> {
    sequence->add(std::string(name));
    return {};
  };
  std::atomic<bool> dispatched{false};
  {
    // Something else holds the slot for now, as a stop or a status on another thread would.
    std::unique_lock slot(services::core_process().mutex);
    std::thread caller([&] {
      EXPECT_TRUE(
          dispatch_command(app, CommandCall{"start_vpn", JsonPayload{R"({"profile":"p","logging":false})"}},
                           [sequence](CommandResult result) {
                             sequence->add(result.success ? "answer" : "rejected: " + result.json);
                           }));
      dispatched = true;
    });
    // Generous: a held caller gets nowhere until the slot is let go.
    const bool returned = testing::wait_until([&] { return dispatched.load(); }, std::chrono::seconds(10));
    slot.unlock();
    caller.join();
    EXPECT_TRUE(returned) << "the caller waited for the start";
  }
  ASSERT_TRUE(testing::wait_until([&] { return sequence->get().size() == 2; }));
  EXPECT_EQ(sequence->get(), (std::vector<std::string>{"vpn_connected", "answer"}));
}

#ifdef __linux__
// Whether the process has ended or a SIGKILL waits for it.
bool ended_or_killed(std::uint32_t pid) {
  if (testing::process_ended(pid)) return true;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGKILL - 1))) return true;
    }
  }
  return false;
}

// A core ends with its program, by the signal the system sends when the thread that started it ends: so
// the thread that passed the page's call on (a worker that ends, say) must not be the one that starts it.
TEST_F(CoreCommandsTest, CoreOutlivesTheThreadThatPassedTheCallOn) {
  pid_t caller_id = 0;
  std::string answer;
  std::thread caller([&] {
    caller_id = ::gettid();
    answer = call("start_vpn", R"({"profile":"p","logging":false})");
  });
  caller.join();
  ASSERT_EQ(answer, "resolved: null");
  std::uint32_t pid = 0;
  {
    std::lock_guard lock(services::core_process().mutex);
    ASSERT_TRUE(services::core_process().child.has_value());
    pid = services::core_process().child->id();
  }
  // Once the thread is gone from the task list, whatever its end sends has been sent.
  ASSERT_TRUE(testing::wait_until(
      [&] { return !std::filesystem::exists("/proc/self/task/" + std::to_string(caller_id)); }));
  EXPECT_FALSE(ended_or_killed(pid)) << "the core ended with the thread that passed the call on";
  EXPECT_EQ(call("status_vpn"), "resolved: true");
}
#endif

TEST_F(CoreCommandsTest, PingIsAnsweredByItsTask) {
  EXPECT_EQ(
      call("icmp_ping", "{}"),
      R"(rejected: "invalid args `host` for command `icmp_ping`: command icmp_ping missing required key host")");
  const std::string answer = call("icmp_ping", R"({"host":"127.0.0.1"})");
  // An unprivileged test may be refused both socket kinds.
  if (answer.starts_with("rejected: ")) GTEST_SKIP() << "no ICMP socket here: " << answer;
  // Whole milliseconds, as a JSON number.
  EXPECT_TRUE(std::regex_match(answer, std::regex("resolved: [0-9]+"))) << answer;
}

}  // namespace
}  // namespace orvane::lib
