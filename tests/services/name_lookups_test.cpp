// The lookup lane: one lookup per name however many calls wait for it, at most its cap of threads, and a
// name that resolves answered while another one hangs in the resolver.
#include "services/name_lookups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "../support/wait.h"

namespace orvane::services {
namespace {

// A resolver that holds every name in `stuck` until released, and answers the others at once.
class GatedResolver {
 public:
  explicit GatedResolver(std::set<std::string> stuck) : stuck_(std::move(stuck)) {}

  // The returned callback keeps `this`, so the resolver must outlive every lane built on it. Each
  // call is counted before the stuck check, so a held lookup counts as one call.
  NameLookups::Resolve resolve() {
    return [this](std::string_view host) -> Addresses {
      std::unique_lock lock(mutex_);
      ++calls_[std::string(host)];
      if (stuck_.contains(std::string(host))) {
        ++held_;
        // The predicate form is used, so a release() that comes before this wait is not missed,
        // and spurious wakeups go back to waiting.
        released_.wait(lock, [this] { return open_; });
        return fail("Temporary failure in name resolution");
      }
      return std::vector<platform::IpAddress>{platform::IpAddress::v4(127, 0, 0, 1)};
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    released_.notify_all();
  }
  int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  int calls(const std::string& host) {
    std::lock_guard lock(mutex_);
    return calls_[host];
  }

 private:
  std::set<std::string> stuck_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, int> calls_;
  int held_ = 0;
  // open_ never goes back to false, so after release() every later call for a stuck name fails at
  // once.
  bool open_ = false;
};

// Answers counted by outcome, shared with the callbacks.
struct Tally {
  std::atomic<int> resolved{0};
  std::atomic<int> failed{0};
  NameLookups::Done done() {
    // Addresses is tested as a bool to pick the counter: a value goes to resolved, an error goes
    // to failed.
    return [this](const Addresses& addresses) { ++(addresses ? resolved : failed); };
  }
};

TEST(NameLookups, CallsForANameInFlightShareItsOneLookup) {
  GatedResolver resolver({"stuck.test"});
  Tally tally;
  {
    NameLookups lane(resolver.resolve(), 4);
    for (int i = 0; i < 200; ++i) lane.lookup("stuck.test", tally.done());
    // One held call and one thread, with 200 callers, shows that the other 199 joined the lookup
    // already in flight.
    ASSERT_TRUE(testing::wait_until([&] { return resolver.held() == 1; }));
    EXPECT_EQ(lane.threads(), 1u);
    EXPECT_EQ(tally.failed, 0);
    resolver.release();
    // After one failure, all 200 waiting callbacks receive it.
    ASSERT_TRUE(testing::wait_until([&] { return tally.failed == 200; }));
  }
  // This is checked after the inner block, once the lane is destroyed, so no late call could be
  // missed.
  EXPECT_EQ(resolver.calls("stuck.test"), 1);
  // Once answered, the name is looked up afresh.
  GatedResolver open({});
  NameLookups lane(open.resolve(), 4);
  lane.lookup("stuck.test", tally.done());
  lane.lookup("stuck.test", tally.done());
  ASSERT_TRUE(testing::wait_until([&] { return tally.resolved == 2; }));
}

TEST(NameLookups, ANameThatResolvesIsAnsweredWhileAnotherHangs) {
  GatedResolver resolver({"stuck.test"});
  Tally tally;
  // The cap is 2, so the one thread held on stuck.test leaves a second thread to answer the 20
  // good names.
  NameLookups lane(resolver.resolve(), 2);
  lane.lookup("stuck.test", tally.done());
  ASSERT_TRUE(testing::wait_until([&] { return resolver.held() == 1; }));
  for (int i = 0; i < 20; ++i) lane.lookup("good" + std::to_string(i) + ".test", tally.done());
  EXPECT_TRUE(testing::wait_until([&] { return tally.resolved == 20; }));
  EXPECT_EQ(tally.failed, 0);
  // This releases the held lookup so its thread can return; otherwise it stays blocked on the
  // gate.
  resolver.release();
}

// Six distinct stuck names against a cap of 3 means three are held and three wait in the queue.
TEST(NameLookups, NeverMoreThreadsThanItsCapAndQueuedNamesWaitForOne) {
  std::set<std::string> names;
  for (int i = 0; i < 6; ++i) names.insert("stuck" + std::to_string(i) + ".test");
  GatedResolver resolver(names);
  Tally tally;
  NameLookups lane(resolver.resolve(), 3);
  for (const std::string& name : names) lane.lookup(name, tally.done());
  ASSERT_TRUE(testing::wait_until([&] { return resolver.held() == 3; }));
  EXPECT_EQ(lane.threads(), 3u);
  resolver.release();
  ASSERT_TRUE(testing::wait_until([&] { return tally.failed == 6; }));
  EXPECT_LE(lane.threads(), 3u);
}

TEST(NameLookups, IdleThreadsEnd) {
  GatedResolver resolver({});
  Tally tally;
  // The third argument is the idle time, here 10 ms, after which a thread with no work ends.
  NameLookups lane(resolver.resolve(), 4, std::chrono::milliseconds(10));
  lane.lookup("a.test", tally.done());
  ASSERT_TRUE(testing::wait_until([&] { return tally.resolved == 1; }));
  EXPECT_TRUE(testing::wait_until([&] { return lane.threads() == 0; }));
  lane.lookup("b.test", tally.done());  // and start again when work comes
  EXPECT_TRUE(testing::wait_until([&] { return tally.resolved == 2; }));
}

}  // namespace
}  // namespace orvane::services
