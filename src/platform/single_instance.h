// One running instance per identifier: the first start listens, a later start hands its arguments over.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

// What a later start sends to the first one.
struct InstanceHandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// Called on the listener's own thread, once per later start.
using HandOverCallback = std::function<void(InstanceHandOver)>;

// Held by the first instance: while it lives, later starts of the same identifier reach `on_hand_over`.
class InstanceListener {
 public:
  virtual ~InstanceListener() = default;
};

// Claims the identifier. The first instance gets a listener; a later one delivers `hand_over` to the first
// and gets none, and should then end.
//
// Linux: a lock file and a Unix socket named after the identifier in `folder`, which must be the caller's
// own and writable by nobody else (made with mode 0700 when missing; refused otherwise). Nothing there is
// opened through a link, and a later start hands over only to a listener running as its own user: one of
// another user is ignored and the caller gets a listener that hears nothing, so it starts all the same.
// The listener serves many connections at once, each for a few seconds at most, so clients that stall or
// trickle delay no real later start. Windows: a named mutex and a named pipe; `folder` is not used.
//
// Fails when the identifier can be neither claimed nor reached (the folder is refused, for one).
Result<std::unique_ptr<InstanceListener>> claim_single_instance(const std::filesystem::path& folder,
                                                                std::string_view identifier,
                                                                const InstanceHandOver& hand_over,
                                                                HandOverCallback on_hand_over);

}  // namespace orvane::platform
