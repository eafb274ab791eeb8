// The thread that starts, stops and checks the core for the page: the commands leave the main loop free
// while a core starts, and still run one at a time in the order the page called them.
#pragma once

#include <functional>

namespace orvane::lib {

// Runs `task` on the control lane after every task handed in before it, and returns at once. The lane's
// one thread is started on first use and never ends, because a core started to end with its program gets
// its parent-death signal when the thread that started it ends. When no thread can be had, the task runs
// on the calling thread.
void run_on_control_lane(std::function<void()> task) noexcept;

}  // namespace orvane::lib
