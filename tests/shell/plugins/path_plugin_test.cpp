// Path helpers for the page: a table of calls and their answers.
#include "shell/plugins/path_plugin.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvane::shell::plugins {
namespace {

const PathPlugin plugin([]() -> Result<fs::path> {
  return fs::path("/home/u/.local/share/com.orvane.application");
});

// One row of the table: the command, its JSON arguments and the answer or rejection expected.
struct PathCase {
  const char* name;
  const char* command;
  json args;
  json expected;  // a string that starts with "error: " expects a rejection with the rest as its text
};

class PathCommands : public ::testing::TestWithParam<PathCase> {};

// Runs one row against the shared plugin, whose data directory is fixed, so the answers do not
// depend on the machine.
TEST_P(PathCommands, Answer) {
  const PathCase& c = GetParam();
  auto result = plugin.call(c.command, c.args);
  // The text after the 7-character "error: " prefix is the exact rejection message expected.
  if (c.expected.is_string() && c.expected.get<std::string>().starts_with("error: ")) {
    // The streamed dump is evaluated only when the assertion fails, that is when a value came back
    // and can be printed.
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error().text, c.expected.get<std::string>().substr(7));
  } else {
    // Likewise error().text is read only on failure, when the result holds an error.
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(*result, c.expected);
  }
}

// Worked cases: "profiles/", "./a", "..", "b.json" joins to profiles/./a/../b.json and normalizes
// to profiles/b.json; an empty list joins to "."; a name that is all extension keeps it; a
// leading-dot name has no extension; a later absolute part restarts resolve; relative resolves
// land under the data directory, and resolve_directory accepts only AppData.
INSTANTIATE_TEST_SUITE_P(
    Calls, PathCommands,
    ::testing::Values(
        PathCase{"join", "join", {{"paths", {"profiles", "0f.json"}}}, "profiles/0f.json"},
        PathCase{
            "join_normalizes", "join", {{"paths", {"profiles/", "./a", "..", "b.json"}}}, "profiles/b.json"},
        PathCase{"join_skips_empty", "join", {{"paths", {"", "a", ""}}}, "a"},
        PathCase{"join_nothing", "join", {{"paths", json::array()}}, "."},
        PathCase{
            "join_not_strings",
            "join",
            {{"paths", {"a", 1}}},
            "error: invalid args `paths` for command `join`: invalid type: integer `1`, expected a string"},
        PathCase{"basename", "basename", {{"path", "profiles/a.json"}}, "a.json"},
        PathCase{"basename_ext", "basename", {{"path", "profiles/a.json"}, {"ext", ".json"}}, "a"},
        PathCase{"basename_trailing_slash", "basename", {{"path", "a/b/"}}, "b"},
        PathCase{"basename_keeps_whole_ext", "basename", {{"path", ".json"}, {"ext", ".json"}}, ".json"},
        PathCase{"dirname", "dirname", {{"path", "profiles/a.json"}}, "profiles"},
        PathCase{"dirname_of_name", "dirname", {{"path", "a.json"}}, "."},
        PathCase{"dirname_of_root", "dirname", {{"path", "/"}}, "/"},
        PathCase{"extname", "extname", {{"path", "a.tar.gz"}}, "gz"},
        PathCase{"extname_none", "extname", {{"path", ".bashrc"}}, ""},
        PathCase{"normalize", "normalize", {{"path", "a/./b/../c"}}, "a/c"},
        PathCase{"is_absolute", "is_absolute", {{"path", "/etc"}}, true},
        PathCase{"is_relative", "is_absolute", {{"path", "etc"}}, false},
        PathCase{"resolve_relative",
                 "resolve",
                 {{"paths", {"profiles", "a.json"}}},
                 "/home/u/.local/share/com.orvane.application/profiles/a.json"},
        PathCase{"resolve_absolute", "resolve", {{"paths", {"/tmp", "a"}}}, "/tmp/a"},
        PathCase{"app_data",
                 "resolve_directory",
                 {{"directory", "AppData"}},
                 "/home/u/.local/share/com.orvane.application"},
        PathCase{"app_data_with_path",
                 "resolve_directory",
                 {{"directory", "AppData"}, {"path", "profiles"}},
                 "/home/u/.local/share/com.orvane.application/profiles"},
        PathCase{"other_directory",
                 "resolve_directory",
                 {{"directory", "Home"}},
                 "error: The page may only use the application data directory (directory \"AppData\")"},
        PathCase{
            "missing_path", "basename", json::object(),
            "error: invalid args `path` for command `basename`: command basename missing required key path"},
        PathCase{"unknown", "sep", json::object(), "error: Command sep of path is not supported"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::shell::plugins
