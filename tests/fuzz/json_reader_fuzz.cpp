// Fuzz target for the JSON reader: whatever it accepts must write, read back and write again unchanged;
// the profile reader and the type-error descriptions get the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/describe.h"
#include "json/profile_file.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

[[noreturn]] void fail_case(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto value = read_json(text)) {
    const std::string first = write_compact(*value);
    const auto again = read_json(first);
    if (!again) fail_case("written text did not read back", again.error().text + " in " + first);
    const std::string second = write_compact(*again);
    if (first != second) fail_case("second write differs", first + " vs " + second);
    if (!read_json(write_pretty(*value))) fail_case("indented text did not read back", first);
    (void)invalid_type_text(*value, "a string");
  } else if (value.error().text.empty()) {
    fail_case("error without text", std::string(text));
  }

  if (const auto profile = parse_profile_json(text)) {
    (void)write_pretty(profile->config);
  } else if (profile.error().text.empty()) {
    fail_case("profile error without text", std::string(text));
  }
  return 0;
}
