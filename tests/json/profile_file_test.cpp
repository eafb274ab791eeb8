// Reading profile files: both record forms, field errors and where each is reported.
#include "json/profile_file.h"

#include <string>

#include <gtest/gtest.h>

#include "json/writer.h"

namespace orvane::json {
namespace {

struct ReadCase {
  const char* name;
  std::string text;
  std::string profile_name;
  // Expected output of write_compact, which sorts keys, so object members appear in sorted order
  // rather than as written in `text`.
  std::string config;  // compact
};

const ReadCase kReadCases[] = {
    {"written_by_the_page",
     "{\n  \"name\": \"Server \xD0\xBC\",\n  \"login\": \"acc\",\n  \"config\": {\n    \"outbounds\": [\n    "
     "  {\n"
     "        \"tag\": \"PROXY\",\n        \"server_port\": 443\n      }\n    ],\n    \"log\": {}\n  },\n"
     "  \"host\": \"example.org\"\n}",
     "Server \xD0\xBC", R"({"log":{},"outbounds":[{"server_port":443,"tag":"PROXY"}]})"},
    {"config_before_name", R"({"config":{"a":1},"name":"a"})", "a", R"({"a":1})"},
    {"pair", R"(["a", {}])", "a", "{}"},
    {"config_number", R"({"name":"a","config":5})", "a", "5"},
    {"config_null", R"({"name":"a","config":null})", "a", "null"},
    {"config_array", R"(["a",[1,"x"]])", "a", R"([1,"x"])"},
    {"repeated_key_in_config", R"({"name":"a","config":{"b":1,"a":2,"b":3}})", "a", R"({"a":2,"b":3})"},
    {"escaped_field_name", R"({"n\u0061me":"a","config":{}})", "a", "{}"},
    {"trailing_whitespace", "{\"name\":\"a\",\"config\":{}}  \n\r\n\t", "a", "{}"},
    // Other members are skipped without being kept, so their numbers aren't range-checked, their escapes
    // aren't paired and their nesting isn't limited.
    {"skipped_members", R"({"login":1e400,"host":"\ud800","x":[[{"y":[]}]],"name":"a","config":{}})", "a",
     "{}"},
    {"skipped_deep_member",
     "{\"x\":" + std::string(300, '[') + std::string(300, ']') + ",\"name\":\"a\",\"config\":1}", "a", "1"},
};

class ProfileReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileReadTest, ReadsNameAndConfig) {
  const auto profile = parse_profile_json(GetParam().text);
  ASSERT_TRUE(profile) << profile.error().text;
  EXPECT_EQ(profile->name, GetParam().profile_name);
  // Compared through the compact writer so whitespace and key order in the source text don't
  // matter.
  EXPECT_EQ(write_compact(profile->config), GetParam().config);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileReadTest, testing::ValuesIn(kReadCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct ErrorCase {
  const char* name;
  std::string text;
  // The whole error text, position included, must match exactly.
  std::string error;
};

// A profile whose config nests `levels` arrays (the outer object is one more level).
std::string config_nesting(std::size_t levels) {
  return "{\"name\":\"a\",\"config\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

const ErrorCase kErrorCases[] = {
    // Neither an object nor an array.
    {"empty", "", "EOF while parsing a value at line 1 column 0"},
    {"whitespace_only", " \n ", "EOF while parsing a value at line 2 column 1"},
    {"not_a_value", "x", "expected value at line 1 column 1"},
    {"byte_order_mark", "\xEF\xBB\xBF{\"name\":\"a\",\"config\":{}}", "expected value at line 1 column 1"},
    {"number", "5", "invalid type: integer `5`, expected struct ProfileFile at line 1 column 1"},
    {"float", "1.5", "invalid type: floating point `1.5`, expected struct ProfileFile at line 1 column 3"},
    {"string", "\"x\"", "invalid type: string \"x\", expected struct ProfileFile at line 1 column 3"},
    {"null", "null", "invalid type: null, expected struct ProfileFile at line 1 column 4"},
    {"bad_scalar", "tru", "EOF while parsing a value at line 1 column 3"},
    {"not_utf8", "{\"name\":\"\xC3\",\"config\":{}}", "stream did not contain valid UTF-8"},
    // Object form.
    {"no_fields", "{}", "missing field `name` at line 1 column 2"},
    {"name_only", R"({"name":"a"})", "missing field `config` at line 1 column 12"},
    {"config_only", R"({"config":{}})", "missing field `name` at line 1 column 13"},
    {"duplicate_name", R"({"name":"a","name":"a","config":{}})",
     "duplicate field `name` at line 1 column 18"},
    {"duplicate_name_after_config", R"({"name":"a","config":{},"name":"b"})",
     "duplicate field `name` at line 1 column 30"},
    {"duplicate_config", R"({"config":1,"config":2,"name":"a"})",
     "duplicate field `config` at line 1 column 20"},
    {"duplicate_then_space", R"({"name":"a","name" :"b"})", "duplicate field `name` at line 1 column 19"},
    {"name_number", R"({"name":5)", "invalid type: integer `5`, expected a string at line 1 column 9"},
    {"name_null", R"({"name":null,"config":{}})",
     "invalid type: null, expected a string at line 1 column 12"},
    {"name_array", R"({"name":[1],"config":{}})",
     "invalid type: sequence, expected a string at line 1 column 8"},
    {"name_object", R"({"name": {},"config":{}})", "invalid type: map, expected a string at line 1 column 9"},
    {"name_bad_number", R"({"name":01})", "invalid number at line 1 column 10"},
    {"missing_colon", R"({"name" "a"})", "expected `:` at line 1 column 9"},
    {"missing_comma", R"({"name":"a" "config":{}})", "expected `,` or `}` at line 1 column 13"},
    {"object_trailing_comma", R"({"name":"a",})", "trailing comma at line 1 column 13"},
    {"unclosed_object", R"({"name":"a","config":{})", "EOF while parsing an object at line 1 column 23"},
    {"skipped_trailing_comma", R"({"x":[1,],"name":"a","config":{}})", "expected value at line 1 column 9"},
    {"skipped_bad_escape", R"({"x":"\q","name":"a","config":{}})", "invalid escape at line 1 column 8"},
    // Array form.
    {"pair_empty", "[]", "invalid length 0, expected struct ProfileFile with 2 elements at line 1 column 2"},
    {"pair_name_only", R"(["a"])",
     "invalid length 1, expected struct ProfileFile with 2 elements at line 1 column 5"},
    {"pair_name_only_spaced", "[ \"a\" \n ]",
     "invalid length 1, expected struct ProfileFile with 2 elements at line 2 column 2"},
    {"pair_third_element", R"(["a",{},3])", "trailing characters at line 1 column 9"},
    {"pair_trailing_comma", R"(["a",{},])", "trailing comma at line 1 column 9"},
    {"pair_comma_at_end", R"(["a",{},)", "trailing characters at line 1 column 8"},
    {"pair_unclosed", R"(["a",{})", "EOF while parsing a list at line 1 column 7"},
    {"pair_name_number", R"([5,{}])", "invalid type: integer `5`, expected a string at line 1 column 2"},
    {"pair_name_array", R"([[],{}])", "invalid type: sequence, expected a string at line 1 column 1"},
    // After the record only whitespace.
    {"second_value", R"({"name":"a","config":{}} {})", "trailing characters at line 1 column 26"},
    // Nesting counts the record itself as level 1.
    {"config_too_deep", config_nesting(127), "recursion limit exceeded at line 1 column 148"},
    {"config_very_deep", config_nesting(10000), "recursion limit exceeded at line 1 column 148"},
};

class ProfileErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ProfileErrorTest, ReportsTextAndPosition) {
  const auto profile = parse_profile_json(GetParam().text);
  // If a bad text is accepted, the failure prints the name that was read.
  ASSERT_FALSE(profile) << profile->name;
  EXPECT_EQ(profile.error().text, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileErrorTest, testing::ValuesIn(kErrorCases),
                         [](const auto& row) { return std::string(row.param.name); });

// 126 config arrays plus the record object make 127 levels, one below the depth config_too_deep
// refuses.
TEST(ProfileNestingTest, ReadsOneHundredTwentySevenLevelsCountingTheRecord) {
  const auto profile = parse_profile_json(config_nesting(126));
  ASSERT_TRUE(profile) << profile.error().text;
  EXPECT_EQ(write_compact(profile->config), std::string(126, '[') + std::string(126, ']'));
}

}  // namespace
}  // namespace orvane::json
