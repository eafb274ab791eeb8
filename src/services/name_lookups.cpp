// Name lookups for the round trip, on a lane of their own.
#include "services/name_lookups.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace orvane::services {
namespace {

// Enough for the page's one server and a profile change or two while a resolver hangs; each name in
// trouble holds one thread only.
constexpr std::size_t lookup_threads = 8;

void call_guarded(const NameLookups::Done& done, const Addresses& addresses) noexcept {
  try {
    done(addresses);
  } catch (...) {
    // The callback answers its own call; one that throws loses only its answer.
  }
}

}  // namespace

NameLookups::NameLookups(Resolve resolve, std::size_t max_threads, std::chrono::milliseconds idle_for)
    : resolve_(std::move(resolve)),
      max_threads_(std::max<std::size_t>(max_threads, 1)),
      idle_for_(idle_for) {}

NameLookups::~NameLookups() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

void NameLookups::lookup(std::string host, Done done) noexcept {
  bool handed = false;  // `done` is among the name's callers, and answer() will call it
  try {
    std::unique_lock lock(mutex_);
    auto [entry, first] = waiting_.try_emplace(host);
    entry->second.push_back(std::move(done));
    handed = true;
    if (!first) return;  // the lookup under way or queued answers this call too
    queue_.push_back(host);
    // Every queued name needs a waiting thread; a busy lane leaves it to the next thread that comes free.
    if (queue_.size() <= idle_) {
      wake_.notify_one();
      return;
    }
    if (threads_ >= max_threads_) return;
    std::thread([this] { work(); }).detach();
    ++threads_;
  } catch (const std::exception&) {
    // Out of threads or memory: the lookup runs here rather than never.
    Addresses addresses = fail("");
    try {
      addresses = resolve_(host);
    } catch (const std::exception& failure) {
      addresses = fail(failure.what());
    }
    {
      std::lock_guard lock(mutex_);
      std::erase(queue_, host);
    }
    answer(host, addresses);
    if (!handed) call_guarded(done, addresses);
  }
}

void NameLookups::answer(const std::string& host, const Addresses& addresses) noexcept {
  std::vector<Done> callers;
  {
    std::lock_guard lock(mutex_);
    auto entry = waiting_.find(host);
    if (entry == waiting_.end()) return;
    callers = std::move(entry->second);
    waiting_.erase(entry);
  }
  for (const Done& done : callers) call_guarded(done, addresses);
}

void NameLookups::work() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Counted as idle while waiting, so that lookup() knows whether a queued name will be taken.
    ++idle_;
    const bool has_work =
        wake_.wait_for(lock, idle_for_, [this] { return stopping_ || !queue_.empty(); }) && !queue_.empty();
    --idle_;
    if (!has_work) break;
    std::string host = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Addresses addresses = fail("");
    try {
      addresses = resolve_(host);
    } catch (const std::exception& e) {
      addresses = fail(e.what());
    }
    answer(host, addresses);
    lock.lock();
  }
  --threads_;
  ended_.notify_all();
}

std::size_t NameLookups::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

NameLookups& name_lookups() {
  // Never destroyed: a lookup may still hang in the resolver while the process exits.
  static NameLookups* const lane = new NameLookups(platform::resolve_host, lookup_threads);
  return *lane;
}

}  // namespace orvane::services
