// How type errors describe the value they found.
#include "json/describe.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace orvane::json {
namespace {

using nlohmann::json;

// Each row pairs a found value with the exact text describe_found must return; the name becomes
// the test's suffix through the instantiation's name generator, so it must be unique and usable in
// a test name.
struct DescribeCase {
  const char* name;
  json found;
  std::string description;
};

// Numbers keep their kind: a whole double still prints as `1.0` and is never confused with integer
// `5`, and minus zero keeps its sign. Strings are quoted, with quotes, backslashes and control
// characters escaped and invalid UTF-8 replaced. Arrays and objects are named only as sequence or
// map, whatever their contents. The string_escapes row builds its text with an explicit length of
// 12 so the trailing NUL counts.
const DescribeCase kCases[] = {
    {"null", json(nullptr), "null"},
    {"true", json(true), "boolean `true`"},
    {"false", json(false), "boolean `false`"},
    {"unsigned", json(5u), "integer `5`"},
    {"unsigned_max", json(std::numeric_limits<uint64_t>::max()), "integer `18446744073709551615`"},
    {"negative", json(-5), "integer `-5`"},
    {"fraction", json(1.5), "floating point `1.5`"},
    {"whole_double", json(1.0), "floating point `1.0`"},
    {"negative_fraction", json(-0.5), "floating point `-0.5`"},
    {"minus_zero", json(-0.0), "floating point `-0.0`"},
    {"large_double", json(1e100), "floating point `1e+100`"},
    {"shortest_digits", json(0.1), "floating point `0.1`"},
    {"nan", json(std::nan("")), "floating point `NaN`"},
    {"string", json("x"), "string \"x\""},
    {"string_escapes", json(std::string("q\"b\\n\nr\rt\tz\0", 12)), "string \"q\\\"b\\\\n\\nr\\rt\\tz\\0\""},
    {"other_controls", json("\x1f\x01\x7f"), "string \"\\u{1f}\\u{1}\\u{7f}\""},
    {"c1_control", json("a\xC2\x85z"), "string \"a\\u{85}z\""},
    {"non_ascii_kept", json("\xD0\xBF\xC3\xA9/"), "string \"\xD0\xBF\xC3\xA9/\""},
    {"not_utf8", json("a\xFFz"), "string \"a\xEF\xBF\xBDz\""},
    {"array", json::array({1, 2}), "sequence"},
    {"empty_array", json::array(), "sequence"},
    {"object", json::object({{"a", 1}}), "map"},
};

class DescribeTest : public testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeTest, NamesTheValue) {
  EXPECT_EQ(describe_found(GetParam().found), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(Cases, DescribeTest, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The text ends after the expectation, with no line or column; the profile reader's errors add the
// position themselves.
TEST(InvalidTypeTextTest, CarriesNoPosition) {
  EXPECT_EQ(invalid_type_text(json("true"), "a boolean"),
            "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(invalid_type_text(json(5u), "a string"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(invalid_type_text(json(nullptr), "a string"), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace orvane::json
