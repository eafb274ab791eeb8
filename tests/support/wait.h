// Polling for something another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvane::testing {

// Polls until `done` holds or `limit` has passed; whether it held.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace orvane::testing
