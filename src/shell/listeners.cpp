// Which events the page listens to.
#include "shell/listeners.h"

namespace orvane::shell {

void ListenerRegistry::listen(std::string_view event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  // A set holds each event and handler pair at most once, so listening twice with the same handler
  // leaves one entry, and unlisten removes it fully.
  handlers_.emplace(std::string(event), handler);
}

void ListenerRegistry::unlisten(std::string_view event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  handlers_.erase(std::pair(std::string(event), handler));
}

void ListenerRegistry::clear() {
  std::lock_guard lock(mutex_);
  handlers_.clear();
}

bool ListenerRegistry::has_listeners(std::string_view event) const {
  std::lock_guard lock(mutex_);
  // Zero is the smallest handler, so lower_bound lands on the event's first pair if there is one;
  // with only ("closed", 1) stored, asking for "close" finds "closed" and answers false.
  const auto it = handlers_.lower_bound(std::pair(std::string(event), std::uint64_t{0}));
  return it != handlers_.end() && it->first == event;
}

}  // namespace orvane::shell
