// Semantic versions (major.minor.patch, optional pre-release and build metadata): parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // dot-separated identifiers without the leading "-"; empty when absent
  std::string build;        // dot-separated identifiers without the leading "+"; empty when absent

  // "0.11.0", with "-pre" and "+build" when present.
  std::string to_string() const;

  // Field-wise equality, build metadata included.
  bool operator==(const SemanticVersion&) const = default;
};

// Reads a version in the strict form: three numbers without leading zeros, then optionally "-" and
// pre-release identifiers, then optionally "+" and build identifiers. Anything else is an error.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence order: numbers first; a pre-release sorts before its release; pre-release identifiers compare
// numerically when both are numbers, as text otherwise, a number before text, and a shorter list first.
// Build metadata plays no part, so two versions that differ only there compare equivalent.
std::weak_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace orvane::config
