// The message a later instance sends to the running one: its working directory, then its arguments, each
// ended by a NUL byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/single_instance.h"

namespace orvane::platform {

std::string encode_hand_over(const InstanceHandOver& hand_over);

// Nothing when the message is not a complete one.
std::optional<InstanceHandOver> decode_hand_over(std::string_view message);

}  // namespace orvane::platform
