// The reader's error texts and positions, numbers, value trees and nesting limit.
#include "json/reader.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/writer.h"

namespace orvane::json {
namespace {

struct ErrorCase {
  const char* name;
  std::string text;
  // The full error text including line and column.
  std::string error;
};

const ErrorCase kErrorCases[] = {
    // End of input: the position of the last byte.
    {"empty", "", "EOF while parsing a value at line 1 column 0"},
    {"spaces", "   ", "EOF while parsing a value at line 1 column 3"},
    {"line_feeds", "\n\n", "EOF while parsing a value at line 3 column 0"},
    {"open_list", "[", "EOF while parsing a list at line 1 column 1"},
    {"list_after_comma", "[1,", "EOF while parsing a value at line 1 column 3"},
    {"list_after_element", "[1", "EOF while parsing a list at line 1 column 2"},
    {"open_object", "{", "EOF while parsing an object at line 1 column 1"},
    {"object_after_key", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
    {"object_after_colon", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
    {"object_after_value", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    {"object_after_comma", "{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
    {"open_string", "\"abc", "EOF while parsing a string at line 1 column 4"},
    {"string_after_backslash", "\"\\", "EOF while parsing a string at line 1 column 2"},
    {"short_hex_escape", "\"\\u00", "EOF while parsing a string at line 1 column 5"},
    {"partial_ident", "nul", "EOF while parsing a value at line 1 column 3"},
    {"lone_minus", "-", "EOF while parsing a value at line 1 column 1"},
    {"point_at_end", "1.", "EOF while parsing a value at line 1 column 2"},
    {"exponent_at_end", "1e", "EOF while parsing a value at line 1 column 2"},
    // A byte looked at but not consumed: its own column.
    {"not_a_value", "x", "expected value at line 1 column 1"},
    {"byte_order_mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    {"unquoted_key", "{name:1}", "key must be a string at line 1 column 2"},
    {"comma_as_key", "{,}", "key must be a string at line 1 column 2"},
    {"leading_comma", "[,1]", "expected value at line 1 column 2"},
    {"missing_value", "{\"a\":}", "expected value at line 1 column 6"},
    {"missing_list_comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"missing_object_comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"missing_colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"leading_zero", "01", "invalid number at line 1 column 2"},
    {"point_without_digits", "1.}", "invalid number at line 1 column 3"},
    {"point_before_line_feed", "1.\n", "invalid number at line 2 column 0"},
    // Found after consuming bytes: the last byte read.
    {"bad_ident", "tru}", "expected ident at line 1 column 4"},
    {"minus_without_digits", "-}", "invalid number at line 1 column 2"},
    {"exponent_without_digits", "1e}", "invalid number at line 1 column 3"},
    {"bad_escape", "\"\\x\"", "invalid escape at line 1 column 3"},
    {"bad_hex_digit", "\"\\u12G4\"", "invalid escape at line 1 column 7"},
    {"first_hex_digit_bad", "\"\\uG234\"", "invalid escape at line 1 column 7"},
    {"control_character", "\"a\x01\"",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"line_feed_in_string", "\"a\nb\"",
     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"leading_surrogate_alone", "\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
    {"leading_surrogate_then_escape", "\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
    {"leading_surrogate_at_end", "\"\\ud800", "EOF while parsing a string at line 1 column 7"},
    {"trailing_surrogate_alone", "\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    {"surrogate_then_letter", "\"\\ud800\\u0041\"",
     "lone leading surrogate in hex escape at line 1 column 13"},
    {"out_of_range", "1e400", "number out of range at line 1 column 5"},
    {"negative_out_of_range", "-1e400", "number out of range at line 1 column 6"},
    {"just_above_max", "1.8e308", "number out of range at line 1 column 7"},
    {"huge_integer_digits", std::string(400, '9'), "number out of range at line 1 column 400"},
    // An exponent past 32 bits is refused at the digit that overflows it.
    {"exponent_overflow", "[1e999999999999]", "number out of range at line 1 column 13"},
    // Commas and extra text.
    {"trailing_comma_list", "[1,\n]", "trailing comma at line 2 column 1"},
    {"trailing_comma_object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"trailing_characters", "[1] x", "trailing characters at line 1 column 5"},
    {"second_value", "{}\n{}", "trailing characters at line 2 column 1"},
    {"columns_count_bytes", "[\"\xC3\xA9\" x]", "expected `,` or `]` at line 1 column 7"},
    {"not_utf8", "[\"\x80\"]", "stream did not contain valid UTF-8"},
    {"surrogate_bytes", "\"\xED\xA0\x80\"", "stream did not contain valid UTF-8"},
};

class ReaderErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderErrorTest, ReportsTextAndPosition) {
  const auto result = read_json(GetParam().text);
  // If the text is wrongly accepted, the failure shows what was read.
  ASSERT_FALSE(result) << write_compact(*result);
  EXPECT_EQ(result.error().text, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderErrorTest, testing::ValuesIn(kErrorCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The three number kinds a read value can hold; each case names the one it expects.
enum class Kind { kUnsigned, kSigned, kDouble };

struct NumberCase {
  const char* name;
  const char* text;
  Kind kind;
  // Integers may exceed what a double holds exactly, so they are compared by their written text
  // instead.
  double value;  // for doubles; integers are compared through `exact`
  const char* exact;
};

// Non-negative integers that fit 64 bits stay unsigned and negative ones that fit stay signed; one
// step past either limit becomes a double. Minus zero is read as a double so its sign survives.
// Underflow gives a signed zero rather than an error, and a zero mantissa or a huge negative
// exponent yields zero even where the exponent would overflow 32 bits, unlike `1e999999999999`.
// Extra fraction digits round to the nearest double.
const NumberCase kNumberCases[] = {
    {"zero", "0", Kind::kUnsigned, 0, "0"},
    {"unsigned_max", "18446744073709551615", Kind::kUnsigned, 0, "18446744073709551615"},
    {"above_unsigned", "18446744073709551616", Kind::kDouble, 18446744073709551616.0, nullptr},
    {"negative", "-1", Kind::kSigned, 0, "-1"},
    {"signed_min", "-9223372036854775808", Kind::kSigned, 0, "-9223372036854775808"},
    {"below_signed", "-9223372036854775809", Kind::kDouble, -9223372036854775809.0, nullptr},
    {"minus_zero", "-0", Kind::kDouble, -0.0, nullptr},
    {"minus_zero_fraction", "-0.0", Kind::kDouble, -0.0, nullptr},
    {"fraction", "1.5", Kind::kDouble, 1.5, nullptr},
    {"tenth", "0.1", Kind::kDouble, 0.1, nullptr},
    {"exponent", "1e2", Kind::kDouble, 100.0, nullptr},
    {"capital_exponent", "1E+2", Kind::kDouble, 100.0, nullptr},
    {"negative_exponent", "25e-1", Kind::kDouble, 2.5, nullptr},
    {"underflow", "1e-400", Kind::kDouble, 0.0, nullptr},
    {"negative_underflow", "-1e-400", Kind::kDouble, -0.0, nullptr},
    {"smallest_subnormal", "4.9e-324", Kind::kDouble, std::numeric_limits<double>::denorm_min(), nullptr},
    {"largest", "1.7976931348623157e308", Kind::kDouble, std::numeric_limits<double>::max(), nullptr},
    {"zero_huge_exponent", "0e999999999999", Kind::kDouble, 0.0, nullptr},
    {"tiny_huge_exponent", "1e-999999999999", Kind::kDouble, 0.0, nullptr},
    {"long_fraction", "0.30000000000000000000000000000000000001", Kind::kDouble, 0.3, nullptr},
};

class NumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberTest, ReadsAsTheRightKind) {
  const auto& c = GetParam();
  const auto result = read_json(c.text);
  ASSERT_TRUE(result) << result.error().text;
  switch (c.kind) {
    case Kind::kUnsigned:
      ASSERT_TRUE(result->is_number_unsigned());
      EXPECT_EQ(write_compact(*result), c.exact);
      break;
    case Kind::kSigned:
      // is_number_integer is also true for unsigned values, so a signed result must be integer and
      // not unsigned.
      ASSERT_TRUE(result->is_number_integer() && !result->is_number_unsigned());
      EXPECT_EQ(write_compact(*result), c.exact);
      break;
    case Kind::kDouble: {
      ASSERT_TRUE(result->is_number_float());
      const double value = result->get<double>();
      // Minus zero equals plus zero under ==, so the sign is checked separately on the next line.
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(std::signbit(value), std::signbit(c.value));
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NumberTest, testing::ValuesIn(kNumberCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ReaderValueTest, SortsKeysByteWiseAndKeepsTheLastOfARepeatedKey) {
  const auto result = read_json(R"({"b":1,"\u00e9":0,"a":2,"Z":0,"b":3})");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(write_compact(*result), "{\"Z\":0,\"a\":2,\"b\":3,\"\xC3\xA9\":0}");
}

TEST(ReaderValueTest, DecodesEscapes) {
  const auto result = read_json(R"(["\u00e9\ud83d\ude00\n\/\"\\\b\f\r\t", "a\u0000b", "\u20AC"])");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ((*result)[0].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80\n/\"\\\b\f\r\t");
  EXPECT_EQ((*result)[1].get<std::string>(), std::string("a\0b", 3));
  EXPECT_EQ((*result)[2].get<std::string>(), "\xE2\x82\xAC");
}

TEST(ReaderValueTest, AcceptsSurroundingWhitespace) {
  const auto result = read_json(" \t\r\n {\"a\" : [ true , false , null ] } \n");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(write_compact(*result), R"({"a":[true,false,null]})");
}

// Brackets opening `levels` arrays, and as many closing ones.
std::string nested_arrays(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// 127 levels is the deepest text accepted, and it writes back unchanged.
TEST(ReaderNestingTest, ReadsOneHundredTwentySevenLevels) {
  const auto result = read_json(nested_arrays(127));
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(write_compact(*result), nested_arrays(127));
}

// Each opening bracket is one byte, so the 128th, which exceeds the limit, is at column 128.
TEST(ReaderNestingTest, FailsAtTheBracketThatReachesLevelOneHundredTwentyEight) {
  EXPECT_EQ(read_json(nested_arrays(128)).error().text, "recursion limit exceeded at line 1 column 128");

  std::string objects;
  // Each `{"a":` is 5 bytes, so the 128th opening brace is at column 127 × 5 + 1 = 636.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(read_json(objects).error().text, "recursion limit exceeded at line 1 column 636");
}

// Reading stops at the 128th bracket however much text follows, so both inputs fail at column 128
// before the end of input is reached.
TEST(ReaderNestingTest, DeepTextFailsWithoutExhaustingTheStack) {
  EXPECT_EQ(read_json(nested_arrays(10000)).error().text, "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(read_json(std::string(100000, '[')).error().text,
            "recursion limit exceeded at line 1 column 128");
}

}  // namespace
}  // namespace orvane::json
