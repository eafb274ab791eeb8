/*
 * Checks the UTF-8 helpers by table. Each Utf8Case row gives bytes, whether is_valid_utf8 accepts
 * them, and what lossy_utf8 turns them into. Each PrefixCase row gives a text, a byte limit and
 * the prefix that utf8_prefix must return, and every returned prefix must also pass is_valid_utf8.
 * Test names are the rows' names.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

// In the lossy column the same three-byte replacement appears once per rejected byte for overlong
// (two), surrogate (three) and above_max (four), but only once for a whole truncated sequence, and
// the "z" after one survives.
const Utf8Case kCases[] = {
    {"ascii", "abc", true, "abc"},
    {"two_byte", "\xC3\xA9", true, "\xC3\xA9"},
    {"four_byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
    {"lone_continuation", "a\x80z", false, "a\xEF\xBF\xBDz"},
    {"overlong", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"truncated_three", "\xE2\x82", false, "\xEF\xBF\xBD"},
    {"above_max", "\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"truncated_then_ascii", "\xF0\x9F\x98z", false, "\xEF\xBF\xBDz"},
};

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ValidatesAndReplaces) {
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
  EXPECT_EQ(lossy_utf8(GetParam().bytes), GetParam().lossy);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Test, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PrefixCase {
  const char* name;
  std::string text;
  std::size_t max_bytes;
  std::string prefix;
};

// A character that doesn't fit whole is dropped whole: with limit 2, "a" followed by a two-byte
// character gives just "a", and a four-byte character cut at 3 gives nothing.
const PrefixCase kPrefixCases[] = {
    {"short_enough", "abc", 3, "abc"},
    {"ascii_cut", "abcdef", 4, "abcd"},
    {"nothing", "abc", 0, ""},
    {"two_byte_whole", "a\xC3\xA9z", 3, "a\xC3\xA9"},
    {"two_byte_split", "a\xC3\xA9z", 2, "a"},
    {"three_byte_split", "\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},
    {"four_byte_split_late", "\xF0\x9F\x98\x80!", 3, ""},
    {"four_byte_split_early", "a\xF0\x9F\x98\x80", 2, "a"},
    {"four_byte_whole", "\xF0\x9F\x98\x80!", 4, "\xF0\x9F\x98\x80"},
};

class Utf8PrefixTest : public testing::TestWithParam<PrefixCase> {};

TEST_P(Utf8PrefixTest, EndsOnACharacterBoundary) {
  const std::string_view prefix = utf8_prefix(GetParam().text, GetParam().max_bytes);
  EXPECT_EQ(prefix, GetParam().prefix);
  EXPECT_TRUE(is_valid_utf8(prefix));
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8PrefixTest, testing::ValuesIn(kPrefixCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
