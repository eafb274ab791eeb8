// A small pool of worker threads.
#include "base/worker_pool.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace orvane {
namespace {

void run_guarded(std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
    // A task answers its own call; one that throws has already lost its answer, and the pool lives on.
  }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      break;
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void WorkerPool::submit(std::function<void()> task) noexcept {
  if (!task) return;
  if (workers_.empty()) {
    run_guarded(task);
    return;
  }
  try {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  } catch (...) {
    run_guarded(task);
    return;
  }
  wake_.notify_one();
}

void WorkerPool::work() noexcept {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    run_guarded(task);
  }
}

}  // namespace orvane
