// Which events the page listens to: the page registers each handler with "plugin:event|listen", and the
// shell asks here before it holds a window open for the page's close handling.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::shell {

class ListenerRegistry {
 public:
  void listen(std::string_view event, std::uint64_t handler);
  void unlisten(std::string_view event, std::uint64_t handler);
  // Forgets every handler: the page that registered them has gone (a new page load).
  void clear();
  bool has_listeners(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::pair<std::string, std::uint64_t>, std::less<>> handlers_;
};

}  // namespace orvane::shell
