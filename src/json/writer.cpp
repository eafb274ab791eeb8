// The JSON writers: nlohmann's serializer, told never to throw on strings that aren't UTF-8.
#include "json/writer.h"

namespace orvane::json {
namespace {

// Strings normally come from our reader and are valid UTF-8; one built elsewhere (a file name, a process
// name) may not be, and gets U+FFFD for its bad bytes instead of an exception.
constexpr auto kOnBadUtf8 = nlohmann::json::error_handler_t::replace;

}  // namespace

std::string write_pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, kOnBadUtf8);
}

std::string write_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, kOnBadUtf8);
}

}  // namespace orvane::json
