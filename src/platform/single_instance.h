// One running instance per identifier: the first start listens, a later start hands its arguments over.
#pragma once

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
// and gets none, and should then end. Linux: a Unix socket, in $XDG_RUNTIME_DIR when that is set, otherwise
// in the abstract namespace, keyed by the identifier and the user. Windows: a named mutex and a named pipe.
// Fails only when the identifier can be neither claimed nor reached.
Result<std::unique_ptr<InstanceListener>> claim_single_instance(std::string_view identifier,
                                                                const InstanceHandOver& hand_over,
                                                                HandOverCallback on_hand_over);

}  // namespace orvane::platform
