// UTF-8 <-> UTF-16 conversion used for every text that crosses the Windows interfaces.
#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

// One row of the round-trip table: the name labels the instantiated test, and the two fields hold
// the same text in each encoding, so converting either field must give the other exactly.
struct Utf16Case {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

// Round trips: each row converts both ways.
const Utf16Case kRoundTrips[] = {
    {"empty", u"", ""},
    {"ascii", u"orvane-tun", "orvane-tun"},
    {"cyrillic", u"\u041f\u0440\u0438\u0432\u0435\u0442", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
    {"bmp_edge", u"\uFFFF\u0800\u07FF", "\xEF\xBF\xBF\xE0\xA0\x80\xDF\xBF"},
    {"surrogate_pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"max_code_point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
};

class Utf16RoundTrip : public ::testing::TestWithParam<Utf16Case> {};

// Both directions run on the same row, so a row that converts correctly only one way still fails.
TEST_P(Utf16RoundTrip, ConvertsBothWays) {
  EXPECT_EQ(utf16_to_utf8(GetParam().utf16), GetParam().utf8);
  EXPECT_EQ(utf8_to_utf16(GetParam().utf8), GetParam().utf16);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf16RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// A high surrogate with no low one after it, and a surrogate left at either end, each turn into
// one replacement character while the text around them stays as it was.
TEST(Utf16ToUtf8, LoneSurrogatesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a" + fffd + "b");
  // A low surrogate followed by a high one is not a pair, so the two become two replacements
  // rather than one.
  EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xDC00), char16_t(0xD800)}), fffd + fffd);
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'x', char16_t(0xDBFF)}), "x" + fffd);
}

TEST(Utf8ToUtf16, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(utf8_to_utf16("a\xFF"
                          "b"),
            u"a\uFFFDb");
  // Both bytes of this text together yield a single replacement, not one per byte.
  EXPECT_EQ(utf8_to_utf16("\xE2\x82"), u"\uFFFD");
}

}  // namespace
}  // namespace orvane::platform
