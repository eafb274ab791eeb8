// Name lookups for the round trip, on a lane of their own: a few threads that only resolve names, and one
// lookup per name however many calls ask for it meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/icmp.h"

namespace orvane::services {

using Addresses = Result<std::vector<platform::IpAddress>>;

// The system resolver blocks its thread for as long as it likes (a resolver that never answers holds it
// for its whole timeout, retries included), and nothing can cut that short. So lookups get threads of
// their own, never the shell's workers, and at most `max_threads` of them; calls for a name already
// being looked up wait for that lookup's answer instead of starting another. A stuck resolver then holds
// one thread per name in trouble, and names that resolve, or address literals that need no lookup, go on
// being answered.
class NameLookups {
 public:
  using Resolve = std::function<Addresses(std::string_view host)>;
  using Done = std::function<void(const Addresses&)>;

  // Threads are started when lookups wait and none is free, and end after `idle_for` without work.
  NameLookups(Resolve resolve, std::size_t max_threads,
              std::chrono::milliseconds idle_for = std::chrono::seconds(30));
  // Waits until the lookups under way and queued have answered.
  ~NameLookups();
  NameLookups(const NameLookups&) = delete;
  NameLookups& operator=(const NameLookups&) = delete;

  // Looks `host` up and returns at once; `done` is called exactly once from one of the lane's threads
  // (on the calling thread only when no thread can be started at all).
  void lookup(std::string host, Done done) noexcept;

  // The lane's threads now, for tests.
  std::size_t threads() const;

 private:
  void work() noexcept;
  void answer(const std::string& host, const Addresses& addresses) noexcept;

  Resolve resolve_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_for_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::map<std::string, std::vector<Done>> waiting_;  // every name asked for and not yet answered
  std::deque<std::string> queue_;                     // the names that no thread has taken yet
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The process's lane over the system resolver, created on first use.
NameLookups& name_lookups();

}  // namespace orvane::services
