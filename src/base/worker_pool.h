// A small pool of worker threads: the shell's, for page work that must not hold up the main loop, and the
// one-thread control lane's, which keeps the order of its calls.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {

class WorkerPool {
 public:
  // Starts `threads` workers (at least one). Threads that can't be started are done without; with none at
  // all, tasks run on the submitting thread.
  explicit WorkerPool(std::size_t threads);
  // Runs the tasks already queued, then joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues one task; returns at once. A task that throws loses only itself.
  void submit(std::function<void()> task) noexcept;

  std::size_t size() const { return workers_.size(); }

 private:
  void work() noexcept;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace orvane
