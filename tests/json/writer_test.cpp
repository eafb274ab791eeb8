// The indented layout of the runtime configuration and the compact form.
#include "json/writer.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/reader.h"

namespace orvane::json {
namespace {

using nlohmann::json;

// One row of the layout table: a value and the exact text each writer must give for it. The name
// becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct LayoutCase {
  const char* name;
  json value;
  std::string pretty;
  std::string compact;
};

// The "nested" row builds key b before a, and both texts put a first. Pretty text indents by two
// spaces, puts ": " after a key and has no final line feed, while compact text has no blanks.
// Empty containers stay "{}" and "[]" in both. A double always shows a fraction or an exponent
// ("100.0", "1e16") and an integer never does. NaN and infinities become null.
const LayoutCase kCases[] = {
    {"empty_object", json::object(), "{}", "{}"},
    {"empty_array", json::array(), "[]", "[]"},
    {"scalar_top_level", json(5u), "5", "5"},
    {"null_top_level", json(nullptr), "null", "null"},
    {"nested",
     json::object(
         {{"b", json::array({1, json::object(), json::array()})}, {"a", json::object({{"k", true}})}}),
     "{\n  \"a\": {\n    \"k\": true\n  },\n  \"b\": [\n    1,\n    {},\n    []\n  ]\n}",
     R"({"a":{"k":true},"b":[1,{},[]]})"},
    {"escapes", json("\"\\/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9"),
     "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\"",
     "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\""},
    {"whole_double", json(100.0), "100.0", "100.0"},
    {"zero_double", json(0.0), "0.0", "0.0"},
    {"minus_zero", json(-0.0), "-0.0", "-0.0"},
    {"shortest_double", json(0.1), "0.1", "0.1"},
    {"fraction", json(-123.456), "-123.456", "-123.456"},
    // Plain decimals run from 1e-5 up to below 1e16; beyond, one digit leads and the exponent is bare:
    // no "+" and no padding zeros.
    {"small_plain", json(0.00001), "0.00001", "0.00001"},
    {"small_exponent", json(0.000001), "1e-6", "1e-6"},
    {"exponent_not_padded", json(1.5e-7), "1.5e-7", "1.5e-7"},
    {"largest_plain", json(1e15), "1000000000000000.0", "1000000000000000.0"},
    {"whole_with_exponent", json(1e16), "1e16", "1e16"},
    {"above_unsigned", json(18446744073709551616.0), "1.8446744073709552e19", "1.8446744073709552e19"},
    {"large_double", json(1e100), "1e100", "1e100"},
    {"largest", json(std::numeric_limits<double>::max()), "1.7976931348623157e308", "1.7976931348623157e308"},
    {"smallest_subnormal", json(-std::numeric_limits<double>::denorm_min()), "-5e-324", "-5e-324"},
    {"nan", json(std::nan("")), "null", "null"},
    {"infinity", json(-std::numeric_limits<double>::infinity()), "null", "null"},
    {"integers", json::array({std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::min()}),
     "[\n  18446744073709551615,\n  -9223372036854775808\n]", "[18446744073709551615,-9223372036854775808]"},
    {"bad_utf8_replaced", json("a\xFF"), "\"a\xEF\xBF\xBD\"", "\"a\xEF\xBF\xBD\""},
};

// Value-parameterized fixture: each row of kCases runs as a test of its own.
class WriterTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(WriterTest, WritesTheLayout) {
  EXPECT_EQ(write_pretty(GetParam().value), GetParam().pretty);
  EXPECT_EQ(write_compact(GetParam().value), GetParam().compact);
}

// The fourth argument names each instance after its row, so a failure shows which layout broke.
INSTANTIATE_TEST_SUITE_P(Cases, WriterTest, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(WriterReadBackTest, SortedKeysAndNumbersSurviveAReadAndWrite) {
  // The input mixes number spellings: 1e2 and -0, an upper-case E, and 18446744073709551616, one
  // past the uint64 maximum. It also repeats key "b" in "m".
  const auto value =
      read_json(R"({"z":1e2,"a":[-0,1.5,-7,1.5E-07,18446744073709551616],"m":{"b":1,"a":2,"b":3}})");
  // Stops before *value is read when the reader failed, and prints the reader's own error text.
  ASSERT_TRUE(value) << value.error().text;
  // The expected text shows that 1e2 stays a double ("100.0") and -0 becomes -0.0, while -7 stays
  // an integer. The too-large integer comes back as a double, the later "b" (3) is kept, and keys
  // come out sorted.
  EXPECT_EQ(write_pretty(*value),
            "{\n  \"a\": [\n    -0.0,\n    1.5,\n    -7,\n    1.5e-7,\n    1.8446744073709552e19\n  ],\n"
            "  \"m\": {\n    \"a\": 2,\n    \"b\": 3\n  },\n  \"z\": 100.0\n}");
  // Reads the pretty text back in, so that the pretty layout is shown to be valid input to the
  // reader.
  const auto again = read_json(write_pretty(*value));
  ASSERT_TRUE(again) << again.error().text;
  // Compares in compact form, so only the value matters and not the pretty layout.
  EXPECT_EQ(write_compact(*again), write_compact(*value));
}

}  // namespace
}  // namespace orvane::json
