// The elevation test, the relaunch's parameter line, and the relaunch itself with a real child.
#include "platform/elevation.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/posix/elevation_launcher.h"
#endif

namespace orvane::platform {
namespace {

using testing::TempDir;

// One case: a test name, the argument vector, and the expected parameter line, where each argument
// follows one space, so no arguments give an empty line.
struct LineCase {
  const char* name;
  std::vector<std::string> args;
  std::string line;
};

// Quoting is needed only for a blank, a tab, a quote or an empty argument; backslashes are doubled
// only before a quote or the closing quote. For example, `C:\my dir\` is quoted for its blank, and
// its trailing backslash becomes two so the closing quote stays a quote.
const LineCase kLines[] = {
    {"no_arguments", {}, ""},
    {"plain", {"a", "--flag=1"}, " a --flag=1"},
    {"blank", {"two words"}, " \"two words\""},
    {"tab", {"a\tb"}, " \"a\tb\""},
    {"empty", {""}, " \"\""},
    {"empty_between", {"a", "", "b"}, " a \"\" b"},
    {"quote", {"say \"hi\""}, R"( "say \"hi\"")"},
    {"lone_quote", {"\""}, R"( "\"")"},
    {"backslashes_without_quoting", {R"(C:\dir\)"}, R"( C:\dir\)"},
    {"trailing_backslash_when_quoted", {R"(C:\my dir\)"}, R"( "C:\my dir\\")"},
    {"backslash_before_quote", {R"(a\"b)"}, R"( "a\\\"b")"},
    {"inner_backslashes_stay_single", {R"(a\\b c)"}, R"( "a\\b c")"},
    {"unicode",
     {"\xD0\x9F\xD1\x80\xD0\xB8 \xD0\xB2\xD0\xB5\xD1\x82"},
     " \"\xD0\x9F\xD1\x80\xD0\xB8 \xD0\xB2\xD0\xB5\xD1\x82\""},
};

class ParameterLine : public ::testing::TestWithParam<LineCase> {};

// Compares the whole line, leading space included.
TEST_P(ParameterLine, QuotesForTheWindowsCommandLine) {
  EXPECT_EQ(elevated_parameter_line(GetParam().args), GetParam().line);
}

// Each case's name becomes its test name, so the names must stay unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Arguments, ParameterLine, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

// Arguments that the relaunched program must receive exactly as they were given.
const std::vector<std::string> kHardArguments = {
    "plain", "two words", "", "say \"hi\"", R"(C:\my dir\)", R"(a\"b)", "a\tb", "\xD0\x9F\xD1\x80\xD0\xB8"};

// Splits the child's record at each NUL byte, so "ab\0\0c\0" gives "ab", "" and "c"; an empty
// argument is the empty piece between two NULs.
std::vector<std::string> recorded(const std::string& content) {
  std::vector<std::string> args;
  for (size_t start = 0; start < content.size();) {
    const size_t end = content.find('\0', start);
    args.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

#ifdef _WIN32

// Whatever the answer is, two calls must give the same one.
TEST(Elevation, TokenQueryAnswers) {
  // Wine and Windows differ in whether a test run is elevated; the query itself must work and agree with
  // itself.
  EXPECT_EQ(is_elevated(), is_elevated());
}

// The child, told "record", writes its remaining arguments to the given file and exits with the
// given code; the record path holds a blank, so that argument has to be quoted as well.
TEST(ElevatedRelaunch, PassesEveryArgumentAndReturnsTheExitCode) {
  TempDir dir;
  const std::filesystem::path record = dir.path() / "args with blank.bin";
  std::vector<std::string> args{"record", path_text(record), "7"};
  args.insert(args.end(), kHardArguments.begin(), kHardArguments.end());
  EXPECT_EQ(relaunch_elevated(testing::child_program(), args, false).status, 7);
  const auto content = read_file(record);
  ASSERT_TRUE(content.has_value()) << content.error().text;
  EXPECT_EQ(recorded(*content), kHardArguments);
}

// A program that doesn't exist can't start, so the status is -1.
TEST(ElevatedRelaunch, AProgramThatCantStartIsMinusOne) {
  TempDir dir;
  EXPECT_EQ(relaunch_elevated(dir.path() / "missing.exe", {}, false).status, -1);
}

#else

// Elevation here is an effective user id of 0.
TEST(Elevation, IsTheEffectiveRootUser) {
  EXPECT_EQ(is_elevated(), ::geteuid() == 0);
}

// A stand-in for pkexec: runs its arguments as they are, or exits with a fixed code.
std::filesystem::path make_launcher(const TempDir& dir, const char* name, const std::string& body) {
  // A shell script stands in for the launcher.
  const std::filesystem::path path = dir.path() / name;
  EXPECT_TRUE(write_file(path, "#!/bin/sh\n" + body + "\n"));
  // The script needs the execute bit to be run as a program.
  EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
  return path;
}

TEST(ElevatedRelaunch, PassesTheArgumentVectorUnchangedAndReturnsTheExitCode) {
  TempDir dir;
  // `exec "$@"` replaces the script with its arguments, so the status and the record are the
  // child's own.
  const auto launcher = make_launcher(dir, "pkexec", "exec \"$@\"");
  const std::filesystem::path record = dir.path() / "args";
  std::vector<std::string> args{"record", record.string(), "7"};
  args.insert(args.end(), kHardArguments.begin(), kHardArguments.end());
  const ElevationOutcome outcome = run_with_launcher(launcher, testing::child_program(), args);
  EXPECT_EQ(outcome.status, 7);
  // The launcher started the program, so the user counts as asked.
  EXPECT_TRUE(outcome.asked);
  const auto content = read_file(record);
  ASSERT_TRUE(content.has_value()) << content.error().text;
  EXPECT_EQ(recorded(*content), kHardArguments);
}

TEST(ElevatedRelaunch, TheInstalledProgramGoesToPkexecAloneAndABuildWithItsDisplay) {
  // The display of the session the test pretends to run in, put back afterwards.
  std::vector<std::pair<std::string, std::optional<std::string> > > saved;
  // Keeps each variable's value, or notes that it was unset, so the destructor can put back either
  // state.
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  // Restores on every exit from the test, including an early return from a failed ASSERT.
  struct Restore {
    decltype(saved)& values;
    ~Restore() {
      for (const auto& [name, value] : values)
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  } restore{saved};
  ::setenv("DISPLAY", ":5", 1);
  ::setenv("XAUTHORITY", "/run/user/1000/xauth", 1);
  const std::vector<std::string> args{"two words", ""};
  // The installed program's polkit action keeps the display; nothing else of this environment goes along.
  EXPECT_EQ(pkexec_arguments("/usr/lib/orvane/orvane", args, true),
            (std::vector<std::string>{"/usr/lib/orvane/orvane", "two words", ""}));
  // A build run through `/usr/bin/env` gets the display variables as assignments placed before the
  // program.
  const std::vector<std::string> built = pkexec_arguments("/src/build/orvane", args, false);
  // Keeps `built.end() - 3` in range before the slice is compared.
  ASSERT_GE(built.size(), 5u);
  EXPECT_EQ(built.front(), "/usr/bin/env");
  EXPECT_NE(std::find(built.begin(), built.end(), "DISPLAY=:5"), built.end());
  EXPECT_NE(std::find(built.begin(), built.end(), "XAUTHORITY=/run/user/1000/xauth"), built.end());
  EXPECT_EQ(std::vector<std::string>(built.end() - 3, built.end()),
            (std::vector<std::string>{"/src/build/orvane", "two words", ""}));
  // A path containing '=' gets no env prefix and no display, since env would read that path as an
  // assignment.
  EXPECT_EQ(pkexec_arguments("/src/a=b/orvane", {}, false), std::vector<std::string>{"/src/a=b/orvane"});
}

struct RefusalCase {
  const char* name;
  std::string launcher_body;  // empty: no launcher at all
  int status;
  // Only a launcher that exits 127 without running anything leaves the user unasked.
  bool asked;  // false: the program says how to start it instead
};

// pkexec's own words on its standard error before it exits with 127.
const RefusalCase kRefusals[] = {
    {"no_launcher", "", -1, false},
    {"no_authority",
     "echo 'Error getting authority: Error initializing authority: Could not connect: No such file or "
     "directory' >&2; exit 127",
     -1, false},
    {"no_agent",
     "echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127", -1,
     false},
    {"prompt_dismissed", "echo 'Error executing command as another user: Request dismissed' >&2; exit 126",
     -1, true},
    {"not_authorised", "echo 'Error executing command as another user: Not authorized' >&2; exit 127", -1,
     true},
    {"program_missing", "exec \"$@\"", -1, true},
    {"killed_by_signal", "kill -9 $$", -1, true},
    {"program_fails", "exit 101", 101, true},
    {"program_succeeds", "exit 0", 0, true},
};

// Runs once for each entry of kRefusals.
class ElevatedRelaunchOutcome : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ElevatedRelaunchOutcome, GivesTheStatusAndWhetherTheUserWasAsked) {
  TempDir dir;
  // An empty body names a launcher file that is never created.
  const std::filesystem::path launcher = GetParam().launcher_body.empty()
                                             ? dir.path() / "missing-launcher"
                                             : make_launcher(dir, "pkexec", GetParam().launcher_body);
  // The program is missing, so only the launcher decides the outcome; a script that execs it
  // fails, and that is still reported as -1 with the user asked.
  const ElevationOutcome outcome = run_with_launcher(launcher, dir.path() / "missing-program", {"a"});
  EXPECT_EQ(outcome.status, GetParam().status);
  EXPECT_EQ(outcome.asked, GetParam().asked);
}

// Names each test after its refusal case.
INSTANTIATE_TEST_SUITE_P(Launchers, ElevatedRelaunchOutcome, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
}  // namespace orvane::platform
