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

}  // namespace
}  // namespace orvane
