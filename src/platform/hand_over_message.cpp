// The hand-over message between two instances, the same on every system.
#include "platform/hand_over_message.h"

#include <utility>

namespace orvane::platform {

// Each field is followed by its NUL, the working directory first: cwd "/a" with args {"x", ""}
// gives "/a\0x\0\0", so an empty argument still counts.
std::string encode_hand_over(const InstanceHandOver& hand_over) {
  std::string message = hand_over.cwd;
  message.push_back('\0');
  for (const std::string& arg : hand_over.args) {
    message += arg;
    message.push_back('\0');
  }
  return message;
}

std::optional<InstanceHandOver> decode_hand_over(std::string_view message) {
  // Because the last byte is a NUL, every field found below has its terminator and find never
  // returns npos.
  if (message.empty() || message.back() != '\0') return std::nullopt;
  InstanceHandOver hand_over;
  bool first = true;
  while (!message.empty()) {
    const std::size_t end = message.find('\0');
    std::string field(message.substr(0, end));
    message.remove_prefix(end + 1);
    // The first field is always the working directory; a lone "\0" decodes to an empty one with no
    // arguments.
    if (first) {
      hand_over.cwd = std::move(field);
      first = false;
    } else {
      hand_over.args.push_back(std::move(field));
    }
  }
  return hand_over;
}

}  // namespace orvane::platform
