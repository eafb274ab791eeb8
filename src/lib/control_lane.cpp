// The control lane: one thread of its own, a queue in call order.
#include "lib/control_lane.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace orvane::lib {
namespace {

class Lane {
 public:
  void submit(std::function<void()> task) noexcept {
    try {
      std::unique_lock lock(mutex_);
      if (!started_) {
        std::thread([this] { run_forever(); }).detach();
        started_ = true;
      }
      tasks_.push_back(std::move(task));
      wake_.notify_one();
      return;
    } catch (...) {
      // No thread (or no memory for the queue): the task runs here, as the commands ran before the lane.
    }
    if (task) task();
  }

 private:
  [[noreturn]] void run_forever() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // The commands answer their own failures; nothing may end the lane's thread.
      try {
        task();
      } catch (...) {
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool started_ = false;
};

}  // namespace

void run_on_control_lane(std::function<void()> task) noexcept {
  // Never destroyed: its thread runs until the process ends.
  static Lane* const lane = new Lane;
  lane->submit(std::move(task));
}

}  // namespace orvane::lib
