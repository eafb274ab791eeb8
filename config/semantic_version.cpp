// Semantic versions: the strict parser and the precedence order.
#include "config/semantic_version.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace orvane::config {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// An empty string counts as not all digits, so an empty numeric part fails parse_number and an
// empty identifier is never treated as numeric.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// A numeric part: digits only, no leading zero unless it is "0", within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // "0" is allowed, but "01" or "00" is refused.
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports result_out_of_range past 18446744073709551615, so a larger number is
  // refused rather than wrapped.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Always returns at least one part, keeping empty ones: "" gives one empty part, "1..2" gives "1",
// "" and "2", and a trailing dot gives an empty last part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Non-empty identifiers of [0-9A-Za-z-]; numeric pre-release identifiers may not have leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  for (const std::string_view part : split_dots(text)) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    // The leading-zero rule applies only to all-digit identifiers, so "01" is refused in a
    // pre-release, but "0a" and a build's "01" pass.
    if (numeric_rule && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] { return fail("invalid semantic version: \"" + std::string(text) + "\""); };
  std::string_view rest = text;
  SemanticVersion version;

  // Build is split off at the first '+' before looking for '-', so a hyphen inside the build stays
  // there: "1.0.0-rc-1+b-2" gives build "b-2", pre-release "rc-1" and numbers "1.0.0".
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    // An empty part after the marker is refused, so "1.0.0+" is invalid and an empty field always
    // means the marker was absent.
    if (!valid_identifiers(version.build, false)) return invalid();
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return invalid();
    rest = rest.substr(0, dash);
  }
  const std::vector<std::string_view> numbers = split_dots(rest);
  if (numbers.size() != 3) return invalid();
  const auto major = parse_number(numbers[0]);
  const auto minor = parse_number(numbers[1]);
  const auto patch = parse_number(numbers[2]);
  if (!major || !minor || !patch) return invalid();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// Build metadata is never read, so this ordering can call two versions equivalent that operator==
// tells apart.
std::weak_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto order = a.major <=> b.major; order != 0) return order;
  if (const auto order = a.minor <=> b.minor; order != 0) return order;
  if (const auto order = a.patch <=> b.patch; order != 0) return order;
  // A release outranks any pre-release of the same numbers.
  if (a.pre_release.empty() && b.pre_release.empty()) return std::weak_ordering::equivalent;
  if (a.pre_release.empty()) return std::weak_ordering::greater;
  if (b.pre_release.empty()) return std::weak_ordering::less;
  const std::vector<std::string_view> left = split_dots(a.pre_release);
  const std::vector<std::string_view> right = split_dots(b.pre_release);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const bool left_numeric = all_digits(left[i]);
    const bool right_numeric = all_digits(right[i]);
    if (left_numeric && right_numeric) {
      // Equal digit strings have no leading zeros, so the longer one is the larger number.
      if (left[i].size() != right[i].size()) return left[i].size() <=> right[i].size();
      if (const auto order = left[i] <=> right[i]; order != 0) return order;
    } else if (left_numeric != right_numeric) {
      // A numeric identifier sorts before a text one, so "1.0.0-1" precedes "1.0.0-a".
      return left_numeric ? std::weak_ordering::less : std::weak_ordering::greater;
    } else if (const auto order = left[i] <=> right[i]; order != 0) {
      return order;
    }
  }
  // When one list is a prefix of the other, the shorter comes first, so "alpha" precedes
  // "alpha.1".
  return left.size() <=> right.size();
}

}  // namespace orvane::config
