// "core_version": the version number found in what the fake core prints, and the answers when it fails.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../fixtures/core_harness.h"
#include "commands/core.h"

namespace orvane {
namespace {

// PrintTo makes GoogleTest show only the case name on failure, instead of dumping the raw text,
// which can hold multibyte digits or 100000 characters.
struct PatternCase {
  std::string name;
  std::string text;
  std::optional<std::string> version;
  friend void PrintTo(const PatternCase& c, std::ostream* out) { *out << c.name; }
};

class VersionPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(VersionPatternTest, FindsLeftmostLongestMatch) {
  EXPECT_EQ(commands::find_version_number(GetParam().text), GetParam().version);
}

// The naming lambda turns each case's name into the test name, so names must stay unique and
// usable as identifiers.
INSTANTIATE_TEST_SUITE_P(
    VersionTexts, VersionPatternTest,
    ::testing::Values(PatternCase{"Plain", "2.3.4\n", "2.3.4"},
                      PatternCase{"PreRelease", "version 2.3.4-beta.1 (build 7)", "2.3.4"},
                      PatternCase{"FourParts", "10.20.30.40", "10.20.30"},
                      PatternCase{"TwoParts", "version 2.3", std::nullopt},
                      PatternCase{"Empty", "", std::nullopt},
                      PatternCase{"LaterCandidate", "1.2 then 3.4.5", "3.4.5"},
                      PatternCase{"DotsWithoutDigits", "1..2.3 4.5.", std::nullopt},
                      PatternCase{"GluedToLetters", "v1.22.333rc", "1.22.333"},
                      PatternCase{"ArabicIndicDigits", "\u0661.\u0662\u0663.\u0664",
                                  "\u0661.\u0662\u0663.\u0664"},
                      PatternCase{"FullwidthDigitsMixed", "\uFF11.2.\uFF13", "\uFF11.2.\uFF13"},
                      PatternCase{"MathematicalDigits", "\U0001D7CE.\U0001D7FF.9", "\U0001D7CE.\U0001D7FF.9"},
                      PatternCase{"SuperscriptIsNoDigit", "\u00B9.2.3", std::nullopt},
                      PatternCase{"LongDigitRun", std::string(100000, '7') + ".1", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The fake core's "version" output, set through its environment for the next call.
class CoreVersionTest : public ::testing::Test {
 protected:
  // Clearing all three variables keeps one test's fake output from reaching the next test's core
  // call.
  void TearDown() override {
    testing::unset_env("ORVANE_FAKE_CORE_VERSION_HEX");
    testing::unset_env("ORVANE_FAKE_CORE_VERSION_STDERR");
    testing::unset_env("ORVANE_FAKE_CORE_EXIT");
  }
  // Standard output goes through hex so that bytes that are invalid UTF-8 survive being put into
  // an environment variable.
  static void prints(std::string_view stdout_bytes, const std::string& stderr_text = "", int exit_code = 0) {
    testing::set_env("ORVANE_FAKE_CORE_VERSION_HEX", testing::to_hex(stdout_bytes));
    testing::set_env("ORVANE_FAKE_CORE_VERSION_STDERR", stderr_text);
    testing::set_env("ORVANE_FAKE_CORE_EXIT", std::to_string(exit_code));
  }
};

TEST_F(CoreVersionTest, AnswersVersionFromStandardOutput) {
  // Only the first match counts, so the 9.9.9 after the stray byte is ignored.
  prints("core 2.3.4\n\xff garbage 9.9.9");
  auto version = commands::core_version();
  ASSERT_TRUE(version.has_value()) << version.error().text;
  EXPECT_EQ(*version, "2.3.4");
}

// Invalid bytes before the number and a cut-off trailing byte after it must not stop the match.
TEST_F(CoreVersionTest, InvalidUtf8DoesNotHideVersion) {
  prints(
      "\xfe\xff"
      "1.2.3\xc3");
  EXPECT_EQ(commands::core_version().value_or("none"), "1.2.3");
}

// Only standard output is searched, so a version printed to standard error alone is an error.
TEST_F(CoreVersionTest, VersionOnStandardErrorOnlyIsNotFound) {
  prints("no number here\n", "1.2.3\n");
  auto version = commands::core_version();
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().text, "version not found");
}

// A non-zero exit wins over a valid version on standard output.
TEST_F(CoreVersionTest, NonZeroExitAnswersExitCodeWhateverWasPrinted) {
  prints("1.2.3\n", "", 1);
  auto version = commands::core_version();
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().text, "exit code 1");
}

TEST_F(CoreVersionTest, LargeOutputOnBothStreamsDoesNotBlock) {
  // Far beyond a pipe's buffer on both streams: reading one stream only would leave the core stuck.
  prints(" 7.8.9\n");
  // The padding is 1 << 20, that is 1048576 bytes.
  testing::set_env("ORVANE_FAKE_CORE_VERSION_PAD", std::to_string(1 << 20));
  auto version = commands::core_version();
  // TearDown does not clear this variable, so it is removed right after the call.
  testing::unset_env("ORVANE_FAKE_CORE_VERSION_PAD");
  EXPECT_EQ(version.value_or("none"), "7.8.9");
}

}  // namespace
}  // namespace orvane
