// The control lane: one worker thread of its own, a queue in call order.
#include "lib/control_lane.h"

#include <utility>

#include "base/worker_pool.h"

namespace orvane::lib {

void run_on_control_lane(std::function<void()> task) noexcept {
  // Never destroyed: its thread runs until the process ends.
  static WorkerPool* const lane = new WorkerPool(1);
  lane->submit(std::move(task));
}

}  // namespace orvane::lib
