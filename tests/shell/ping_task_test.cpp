// "icmp_ping" beside the window shell's workers: round trips to silent hosts and names that the resolver
// never answers hold none of the workers, so a loopback round trip, a name that resolves and the other
// tasks that share the workers (the updater's) are answered at once. Runs in mount and network namespaces
// of its own, where a resolver swallows every query and a dead-end link every echo.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../fixtures/core_harness.h"
#include "../fixtures/unshared_run.h"
#include "base/worker_pool.h"
#include "lib/dispatcher.h"

namespace orvane {
namespace {

constexpr const char* helper_variable = "ORVANE_PING_TASK_HELPER";

// A name server on 127.0.0.1:53 that takes every query and answers none, as a resolver behind a dead
// link does: each lookup waits out the resolver's whole timeout.
class SwallowingResolver {
 public:
  // Bound, the port takes the queries into its buffer; nothing reads or answers them.
  SwallowingResolver() : fd_(testing::bind_name_server_socket()) {}
  ~SwallowingResolver() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What the calls that can't be answered soon have done so far, shared with their callbacks, which may
// outlive the test.
struct Stuck {
  std::atomic<int> sent{0};
  std::atomic<int> answered{0};
};

// One prompt answer: whether it came, when, how, and how many stuck calls had been answered before it.
struct Prompt {
  std::mutex mutex;
  std::optional<lib::CommandResult> result;
  std::chrono::steady_clock::duration after{};
  int stuck_answered_before = -1;
};

TEST(PingTask, StuckRoundTripsHoldNoWorker) {
  if (std::getenv(helper_variable) != nullptr) GTEST_SKIP() << "inside the helper run";
  if (::geteuid() != 0) GTEST_SKIP() << "mount and network namespaces need root";
  testing::TempDir dir("orvane ping task");
  const auto run = testing::run_self_unshared("PingTaskHelper.*", helper_variable, dir.path());
  ASSERT_TRUE(run.has_value()) << run.error().text;
  EXPECT_EQ(run->exit_code, 0) << run->output;
  EXPECT_NE(run->output.find("[  PASSED  ] 1 test"), std::string::npos) << run->output;
}

TEST(PingTaskHelper, Run) {
  const char* dir_text = std::getenv(helper_variable);
  if (dir_text == nullptr) GTEST_SKIP() << "runs only as the helper of PingTask";
  const std::filesystem::path dir = platform::path_from_text(dir_text);

  // Queries go to the swallowing resolver, and each waits 30 s for it.
  const auto local = testing::use_resolver_on_loopback(dir, "timeout:30 attempts:1");
  ASSERT_TRUE(local.has_value()) << local.error().text;
  SwallowingResolver resolver;
  ASSERT_TRUE(resolver.ok());
  // The default route leads into a link whose far end holds no address: nothing there answers the
  // neighbour queries, so every echo sent that way goes unanswered.
  const std::vector<std::vector<std::string>> dead_end = {
      {"link", "add", "silent0", "type", "veth", "peer", "name", "silent1"},
      {"addr", "add", "10.251.0.1/24", "dev", "silent0"},
      {"link", "set", "silent0", "up"},
      {"link", "set", "silent1", "up"},
      {"route", "add", "default", "dev", "silent0"}};
  for (const std::vector<std::string>& args : dead_end) {
    ASSERT_TRUE(testing::run_ok("ip", args)) << "ip " << args.front() << " " << args[1];
  }

  // The window shell's workers, which the updater's tasks share with every command run as a task. Like
  // the shell's, they live until the process ends: a task stuck on one is never waited for.
  static WorkerPool* const workers = new WorkerPool(4);
  App app;
  app.spawn_async = [](std::function<void()> task) { workers->submit(std::move(task)); };
  const auto ping = [&app](const std::string& host, lib::Completion done) {
    const nlohmann::json args = {{"host", host}};
    ASSERT_TRUE(lib::dispatch_command(app, lib::CommandCall{"icmp_ping", lib::JsonPayload{args.dump()}},
                                      std::move(done)));
  };

  // Eight silent hosts, and what two minutes of the page's pings on names that can't be resolved leave
  // in flight, flooded at once: four names, fifty calls each.
  auto stuck = std::make_shared<Stuck>();
  const auto count = [stuck](lib::CommandResult) { ++stuck->answered; };
  for (int i = 0; i < 8; ++i) {
    ping("10.251.0." + std::to_string(10 + i), count);
    ++stuck->sent;
  }
  for (int call = 0; call < 50; ++call) {
    for (int name = 0; name < 4; ++name) {
      ping("unresolvable" + std::to_string(name) + ".test", count);
      ++stuck->sent;
    }
  }

  const auto start = std::chrono::steady_clock::now();
  auto record = [stuck, start](const std::shared_ptr<Prompt>& prompt) {
    return [stuck, start, prompt](lib::CommandResult result) {
      std::lock_guard lock(prompt->mutex);
      prompt->stuck_answered_before = stuck->answered;
      prompt->after = std::chrono::steady_clock::now() - start;
      prompt->result = std::move(result);
    };
  };
  auto loopback = std::make_shared<Prompt>();
  auto by_name = std::make_shared<Prompt>();
  auto update_check = std::make_shared<Prompt>();
  ping("127.0.0.1", record(loopback));
  ping("localhost", record(by_name));
  workers->submit([done = record(update_check)] { done(lib::CommandResult{true, "null"}); });

  const std::pair<const char*, std::shared_ptr<Prompt>> prompts[] = {
      {"loopback round trip", loopback},
      {"round trip to a name from the hosts file", by_name},
      {"task on the shared workers", update_check}};
  for (const auto& [what, prompt] : prompts) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(testing::wait_until([&] {
      std::lock_guard lock(prompt->mutex);
      return prompt->result.has_value();
    }));
    std::lock_guard lock(prompt->mutex);
    EXPECT_TRUE(prompt->result->success) << prompt->result->json;
    // A silent host's limit is 2 s and a lookup's 30 s: anything that waited for them comes after them.
    EXPECT_EQ(prompt->stuck_answered_before, 0)
        << "answered after " << std::chrono::duration_cast<std::chrono::milliseconds>(prompt->after).count()
        << " ms";
  }
  // The silent hosts end at their limit, whatever else is stuck.
  EXPECT_TRUE(testing::wait_until([&] { return stuck->answered >= 8; }));
}

}  // namespace
}  // namespace orvane
