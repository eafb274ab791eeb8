// Semantic versions: what the strict parser accepts and the precedence order the updater compares by.
#include "config/semantic_version.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace orvane::config {
namespace {

// One row per parse: the input text and whether the strict parser must accept it.
struct ParseCase {
  std::string name;
  std::string text;
  bool valid;
};

// Test names carry the row's name; this keeps gtest from dumping the row's bytes as well.
void PrintTo(const ParseCase& row, std::ostream* out) {
  *out << row.text;
}

class SemanticVersionParse : public testing::TestWithParam<ParseCase> {};

TEST_P(SemanticVersionParse, AcceptsOnlyTheStrictForm) {
  const auto parsed = parse_semantic_version(GetParam().text);
  ASSERT_EQ(parsed.has_value(), GetParam().valid) << GetParam().text;
  if (parsed) {
    // An accepted version prints back exactly as written, so parsing keeps every part unchanged.
    EXPECT_EQ(parsed->to_string(), GetParam().text);
  } else {
    // A rejected version's error quotes the whole input text.
    EXPECT_EQ(parsed.error().text, "invalid semantic version: \"" + GetParam().text + "\"");
  }
}

// 18446744073709551615 is accepted and one more is rejected, so each number must fit in 64
// unsigned bits. Leading zeros are refused in numeric parts and numeric pre-release identifiers,
// but allowed in build metadata.
INSTANTIATE_TEST_SUITE_P(
    Cases, SemanticVersionParse,
    testing::Values(ParseCase{"Release", "0.11.0", true}, ParseCase{"PreRelease", "1.0.0-alpha.1", true},
                    ParseCase{"Build", "1.0.0+20130313144700", true},
                    ParseCase{"PreReleaseAndBuild", "1.0.0-beta.11+exp.sha.5114f85", true},
                    ParseCase{"HyphenInIdentifier", "1.0.0-x-y-z.--", true},
                    ParseCase{"LargestNumber", "18446744073709551615.0.0", true},
                    ParseCase{"NumberTooLarge", "18446744073709551616.0.0", false},
                    ParseCase{"TwoParts", "1.2", false}, ParseCase{"FourParts", "1.2.3.4", false},
                    ParseCase{"LeadingZero", "01.2.3", false}, ParseCase{"LeadingV", "v1.2.3", false},
                    ParseCase{"Sign", "+1.2.3", false}, ParseCase{"EmptyPreRelease", "1.2.3-", false},
                    ParseCase{"EmptyIdentifier", "1.2.3-a..b", false},
                    ParseCase{"LeadingZeroPreRelease", "1.2.3-01", false},
                    ParseCase{"LeadingZeroBuildIsFine", "1.2.3+01", true},
                    ParseCase{"BadCharacter", "1.2.3-a_b", false}, ParseCase{"Empty", "", false},
                    ParseCase{"Spaces", " 1.2.3", false}),
    [](const testing::TestParamInfo<ParseCase>& row) { return row.param.name; });

// A parse failure is recorded by EXPECT_TRUE, and a default version is returned so the comparisons
// still run.
SemanticVersion version(const char* text) {
  auto parsed = parse_semantic_version(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(SemanticVersion{});
}

TEST(SemanticVersionPrecedence, FollowsTheOrderOfTheVersioningRules) {
  const std::vector<const char*> ascending = {
      "0.9.0",
      "0.10.0",
      "0.11.0-rc.1",
      "0.11.0",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "1.1.0",
      "2.0.0",
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      // Every pair is checked, including each version against itself. Examples: "1.0.0-alpha" <
      // "1.0.0-alpha.1" because the extra identifier wins, "beta.2" < "beta.11" compares
      // numerically, "alpha.1" < "alpha.beta" puts numbers first, and "0.11.0-rc.1" < "0.11.0".
      EXPECT_EQ(compare_precedence(version(ascending[i]), version(ascending[j])), i <=> j)
          << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(SemanticVersionPrecedence, IgnoresBuildMetadata) {
  // Precedence ignores what follows '+', so these two compare as equivalent.
  EXPECT_EQ(compare_precedence(version("1.0.0+a"), version("1.0.0+b")), std::weak_ordering::equivalent);
  // Equality still compares the build metadata, so the same two versions are not equal.
  EXPECT_NE(version("1.0.0+a"), version("1.0.0+b"));
}

}  // namespace
}  // namespace orvane::config
