// The worker pool: tasks leave the submitting thread, all of them run, and a failing one harms no other.
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace orvane {
namespace {

TEST(WorkerPool, RunsEveryTaskOffTheSubmittingThread) {
  std::atomic<int> ran{0};
  std::atomic<bool> on_caller{false};
  const std::thread::id caller = std::this_thread::get_id();
  {
    WorkerPool pool(4);
    EXPECT_EQ(pool.size(), 4u);
    for (int i = 0; i < 200; ++i) {
      pool.submit([&] {
        if (std::this_thread::get_id() == caller) on_caller = true;
        ++ran;
      });
    }
  }  // the pool finishes its queue before its workers end
  EXPECT_EQ(ran, 200);
  EXPECT_FALSE(on_caller);
}

TEST(WorkerPool, AThrowingTaskLosesOnlyItself) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(1);
    pool.submit([] { throw std::runtime_error("task fault"); });
    pool.submit([&] { ++ran; });
    pool.submit({});
  }
  EXPECT_EQ(ran, 1);
}

TEST(WorkerPool, SlowTasksDontHoldUpOthers) {
  std::atomic<bool> release{false};
  std::atomic<bool> quick_ran{false};
  WorkerPool pool(2);
  pool.submit([&] {
    while (!release) std::this_thread::yield();
  });
  pool.submit([&] {
    quick_ran = true;
    release = true;
  });
  while (!quick_ran) std::this_thread::yield();
  SUCCEED();
}

}  // namespace
}  // namespace orvane
