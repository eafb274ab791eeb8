// The core program's version: the command "core_version".
#include "commands/core.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/process.h"
#include "services/executable.h"

namespace orvane::commands {
namespace {

// Unicode's decimal digits (general category Nd, Unicode 15.0) as ranges of code points.
constexpr std::pair<char32_t, char32_t> decimal_digit_ranges[] = {
    {0x30, 0x39},       {0x660, 0x669},     {0x6F0, 0x6F9},     {0x7C0, 0x7C9},     {0x966, 0x96F},
    {0x9E6, 0x9EF},     {0xA66, 0xA6F},     {0xAE6, 0xAEF},     {0xB66, 0xB6F},     {0xBE6, 0xBEF},
    {0xC66, 0xC6F},     {0xCE6, 0xCEF},     {0xD66, 0xD6F},     {0xDE6, 0xDEF},     {0xE50, 0xE59},
    {0xED0, 0xED9},     {0xF20, 0xF29},     {0x1040, 0x1049},   {0x1090, 0x1099},   {0x17E0, 0x17E9},
    {0x1810, 0x1819},   {0x1946, 0x194F},   {0x19D0, 0x19D9},   {0x1A80, 0x1A89},   {0x1A90, 0x1A99},
    {0x1B50, 0x1B59},   {0x1BB0, 0x1BB9},   {0x1C40, 0x1C49},   {0x1C50, 0x1C59},   {0xA620, 0xA629},
    {0xA8D0, 0xA8D9},   {0xA900, 0xA909},   {0xA9D0, 0xA9D9},   {0xA9F0, 0xA9F9},   {0xAA50, 0xAA59},
    {0xABF0, 0xABF9},   {0xFF10, 0xFF19},   {0x104A0, 0x104A9}, {0x10D30, 0x10D39}, {0x11066, 0x1106F},
    {0x110F0, 0x110F9}, {0x11136, 0x1113F}, {0x111D0, 0x111D9}, {0x112F0, 0x112F9}, {0x11450, 0x11459},
    {0x114D0, 0x114D9}, {0x11650, 0x11659}, {0x116C0, 0x116C9}, {0x11730, 0x11739}, {0x118E0, 0x118E9},
    {0x11950, 0x11959}, {0x11C50, 0x11C59}, {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9}, {0x11F50, 0x11F59},
    {0x16A60, 0x16A69}, {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59}, {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149},
    {0x1E2F0, 0x1E2F9}, {0x1E4F0, 0x1E4F9}, {0x1E950, 0x1E959}, {0x1FBF0, 0x1FBF9},
};

bool is_decimal_digit(char32_t c) {
  const auto* range = std::upper_bound(std::begin(decimal_digit_ranges), std::end(decimal_digit_ranges), c,
                                       [](char32_t value, const auto& r) { return value < r.first; });
  return range != std::begin(decimal_digit_ranges) && c <= std::prev(range)->second;
}

// One code point of valid UTF-8 text and its length in bytes.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  length = std::min(length, text.size() - at);
  char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {c, length};
}

}  // namespace

std::optional<std::string> find_version_number(std::string_view text) {
  // Text as code points with their byte offsets; one extra offset marks the end.
  std::vector<char32_t> points;
  std::vector<std::size_t> offsets;
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = decode_at(text, at);
    points.push_back(c);
    offsets.push_back(at);
    at += length;
  }
  offsets.push_back(text.size());

  const std::size_t n = points.size();
  auto digits_from = [&](std::size_t i) {
    while (i < n && is_decimal_digit(points[i])) ++i;
    return i;
  };
  // A digit run can't hold a dot, so each run of the pattern takes all the digits in its way; and a match
  // that fails from the start of a run fails from inside it too. Trying each run's first digit therefore
  // finds the leftmost match, in one pass.
  for (std::size_t start = 0; start < n; ++start) {
    if (!is_decimal_digit(points[start]) || (start > 0 && is_decimal_digit(points[start - 1]))) continue;
    std::size_t i = start;
    bool matched = true;
    for (int group = 0; group < 3 && matched; ++group) {
      if (group > 0) {
        matched = i < n && points[i] == U'.';
        ++i;
      }
      const std::size_t end = matched ? digits_from(i) : i;
      matched = matched && end > i;
      i = end;
    }
    if (matched) return std::string(text.substr(offsets[start], offsets[i] - offsets[start]));
  }
  return std::nullopt;
}

Result<std::string> core_version() {
  auto core = services::core_executable_path();
  if (!core) return fail("failed to start: " + core.error().text);
  auto run = platform::run_and_capture(*core, {"version"});
  if (!run) return fail("failed to start: " + run.error().text);
  if (run->exit_code != 0) return fail("exit code " + std::to_string(run->exit_code));
  auto version = find_version_number(lossy_utf8(run->stdout_bytes));
  if (!version) return fail("version not found");
  return *version;
}

}  // namespace orvane::commands
