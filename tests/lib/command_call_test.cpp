// The argument readers in a command's reading order, and the answer routines' JSON.
#include "lib/command_call.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::lib {
namespace {

// Reads `profile` then `logging`, the order of a command with those two arguments, and tells what came
// of it: the values, or the first failure's text.
std::string read_profile_then_logging(const CommandCall& call) {
  // A default App is enough here, since these readers only look at the call's payload.
  App app;
  CommandArgs args(app, call);
  (void)read_app_arg(args);
  auto profile = read_string_arg(args, "profile");
  // Returns at the first failure, so logging is never read. In the "text sent as a map" row,
  // logging is bad too, yet only profile's error shows.
  if (!profile) return profile.error().text;
  auto logging = read_bool_arg(args, "logging");
  if (!logging) return logging.error().text;
  // For example, "id" with true gives "id/true", and an empty profile with false gives "/false".
  return *profile + "/" + (*logging ? "true" : "false");
}

TEST(ArgumentReaders, ReadInOrderAndStopAtTheFirstFailure) {
  struct Case {
    const char* label;
    std::variant<JsonPayload, BytesPayload> payload;
    std::string expected;
  };
  // Each error reads "invalid args `<key>` for command `<name>`: <reason>". The reason names the
  // JSON kind found, such as "map", "floating point `1.5`" or "string \"true\"", and then the kind
  // expected. A bytes payload fails at the first value reader even though its bytes hold valid
  // JSON.
  const Case cases[] = {
      {"both present, extra app key ignored", JsonPayload{R"({"app":"x","logging":true,"profile":"id"})"},
       "id/true"},
      {"both missing: the first key is reported", JsonPayload{"{}"},
       "invalid args `profile` for command `start_vpn`: command start_vpn missing required key profile"},
      {"boolean sent as text", JsonPayload{R"({"profile":"id","logging":"true"})"},
       "invalid args `logging` for command `start_vpn`: invalid type: string \"true\", expected a boolean"},
      {"boolean sent as a number", JsonPayload{R"({"profile":"id","logging":1})"},
       "invalid args `logging` for command `start_vpn`: invalid type: integer `1`, expected a boolean"},
      {"text sent as a map", JsonPayload{R"({"profile":{},"logging":"bad"})"},
       "invalid args `profile` for command `start_vpn`: invalid type: map, expected a string"},
      {"text sent as a float", JsonPayload{R"({"profile":1.5})"},
       "invalid args `profile` for command `start_vpn`: invalid type: floating point `1.5`, expected a "
       "string"},
      {"empty text is text", JsonPayload{R"({"profile":"","logging":false})"}, "/false"},
      {"bytes payload", BytesPayload{"{\"profile\":\"id\"}"},
       "invalid args `profile` for command `start_vpn`: command start_vpn expected a value for key profile "
       "but "
       "the IPC call used a bytes payload"},
  };
  for (const Case& c : cases) {
    // Labels any failed expectation with the row, since all rows share one test.
    SCOPED_TRACE(c.label);
    // The name start_vpn only reaches the error texts, because the readers are called directly
    // rather than through a dispatcher.
    EXPECT_EQ(read_profile_then_logging(CommandCall{"start_vpn", c.payload}), c.expected);
  }
}

TEST(AnswerRoutines, SuccessValuesAndRejections) {
  struct Case {
    const char* label;
    CommandResult got;
    bool success;
    std::string json;
  };
  // Unit answers with null, and strings are escaped as JSON strings. Lists are compact, and each
  // process becomes an object with keys pid, name and exe in that order. A value built by
  // fail(...) sets success to false and carries its message as a JSON string. An invalid byte in
  // that message is replaced, so the answer is still valid JSON.
  const Case cases[] = {
      {"unit", answer_unit_result({}), true, "null"},
      {"bool", answer_bool_result(true), true, "true"},
      {"number", answer_number_result(uint64_t{42}), true, "42"},
      {"string", answer_string_result(std::string("C:\\logs \"x\"")), true, R"("C:\\logs \"x\"")"},
      {"string list", answer_string_list_result(std::vector<std::string>{"a", "", "\xc3\xbc"}), true,
       "[\"a\",\"\",\"\xc3\xbc\"]"},
      {"empty list", answer_string_list_result(std::vector<std::string>{}), true, "[]"},
      {"process list",
       answer_process_list_result(std::vector<commands::ProcessInfo>{{1, "a", "a"}, {2, "b", ""}}), true,
       R"([{"pid":1,"name":"a","exe":"a"},{"pid":2,"name":"b","exe":""}])"},
      {"empty process list", answer_process_list_result(std::vector<commands::ProcessInfo>{}), true, "[]"},
      {"rejection", answer_bool_result(fail("Not running")), false, R"("Not running")"},
      {"rejection with escapes", answer_unit_result(fail("a\nb\t\"c\"")), false, R"("a\nb\t\"c\"")"},
      // Invalid UTF-8 in a system text must not stop the answer.
      {"rejection with invalid UTF-8", answer_unit_result(fail("bad \xff name")), false,
       "\"bad \xef\xbf\xbd name\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both fields are checked, because a rejection and a resolved string can carry the same JSON
    // text.
    EXPECT_EQ(c.got.success, c.success);
    EXPECT_EQ(c.got.json, c.json);
  }
}

}  // namespace
}  // namespace orvane::lib
