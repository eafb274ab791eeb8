// The core's launch, the line reader of its output and the day's log file name.
#include "services/supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../fixtures/core_harness.h"
#include "platform/os_error.h"
#include "services/executable.h"
#include "services/output_pump.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// A runtime configuration that makes the fake core print `stdout_bytes` and end.
fs::path config_printing(const testing::TempDir& dir, std::string_view stdout_bytes) {
  // Bytes travel as hex because nlohmann's dump throws on invalid UTF-8, so a raw "\xff" could not
  // be written into this JSON text as it is.
  const nlohmann::json config = {
      {"fake_core", {{"writes", {{{"hex", testing::to_hex(stdout_bytes)}}}}, {"exit", 0}}}};
  // Every call writes the same file name, so one TempDir holds one configuration at a time.
  const fs::path path = dir.path() / "orvane_config.json";
  testing::write_bytes(path, config.dump());
  return path;
}

TEST(LaunchCore, WithLoggingHandsOverBothPipes) {
  testing::TempDir dir;
  // The last argument turns logging on, which is what gives the child its stdout and stderr pipes.
  auto child = services::launch_core(testing::fake_core_path(), config_printing(dir, "x\n"), true);
  ASSERT_TRUE(child.has_value()) << child.error().text;
  // Held until the end: a core whose pipe has no reader dies of SIGPIPE when it writes.
  const auto out = child->take_stdout();
  const auto err = child->take_stderr();
  EXPECT_TRUE(out.has_value());
  EXPECT_TRUE(err.has_value());
  // Taking a pipe moves it out of the record, so a second take finds nothing.
  EXPECT_FALSE(child->take_stdout().has_value()) << "a pipe is handed out once";
  // value_or(-1) turns a failed wait into -1, which no case here expects.
  EXPECT_EQ(child->wait().value_or(-1), 0);
}

TEST(LaunchCore, WithoutLoggingHasNoPipes) {
  testing::TempDir dir;
  // With logging off there is no pipe, so nothing reads the core's output and it still has to end
  // with 0.
  auto child = services::launch_core(testing::fake_core_path(), config_printing(dir, ""), false);
  ASSERT_TRUE(child.has_value()) << child.error().text;
  EXPECT_FALSE(child->take_stdout().has_value());
  EXPECT_FALSE(child->take_stderr().has_value());
  EXPECT_EQ(child->wait().value_or(-1), 0);
}

TEST(LaunchCore, MissingCoreIsTheSystemsFileNotFound) {
  testing::TempDir dir;
  // "bin" is there, the core is not (a missing folder would be a path-not-found on Windows).
  fs::create_directories(dir.path() / "bin");
  // The configuration file is never written; the failure expected comes from the missing
  // executable, before the configuration could matter.
  auto child = services::launch_core(dir.path() / "bin" / services::core_executable_name(),
                                     dir.path() / "c.json", true);
  ASSERT_FALSE(child.has_value());
  // Error 2 is file-not-found both as a POSIX errno and as a Windows error code, so one
  // expectation serves both systems.
  EXPECT_EQ(child.error().text, platform::os_error_text(2));
}

TEST(WatchForExit, CallsBackOnceTheChildEndsAndLeavesItsExitToTheRecord) {
  testing::TempDir dir;
  const fs::path config = dir.path() / "orvane_config.json";
  // The 200 ms pause keeps the child alive while the watch is set up, so the check below can see
  // that no call came early; exit 5 tells the collected code apart from a default 0.
  testing::write_bytes(config, R"({"fake_core":{"writes":[{"pause_ms":200}],"exit":5}})");
  auto child = services::launch_core(testing::fake_core_path(), config, false);
  ASSERT_TRUE(child.has_value()) << child.error().text;
  // Shared ownership keeps the counter alive for the callback's own copy, and it is atomic because
  // the test reads it while the watch writes it.
  auto ended = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(services::watch_for_exit(*child, [ended] { ++*ended; }).has_value());
  EXPECT_EQ(*ended, 0) << "called back before the end";
  ASSERT_TRUE(testing::wait_until([&] { return *ended == 1; }));
  // Not reaped by the watch: the exit code is still the record's to collect.
  EXPECT_EQ(child->wait().value_or(-1), 5);
  // Still exactly one after the reap: the watch calls back once, not again when the record
  // collects the exit.
  EXPECT_EQ(*ended, 1);
}

struct LinesCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> lines;
  // Lets gtest print the case's name rather than its raw bytes, some of which are not printable.
  friend void PrintTo(const LinesCase& c, std::ostream* out) { *out << c.name; }
};

class LineReaderTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineReaderTest, SplitsAsTheDayLogExpects) {
  testing::TempDir dir;
  auto child = services::launch_core(testing::fake_core_path(), config_printing(dir, GetParam().bytes), true);
  ASSERT_TRUE(child.has_value()) << child.error().text;
  // Dereferenced unchecked: with logging on, the first test shows a stdout pipe is handed out.
  services::LineReader reader(*child->take_stdout());
  std::vector<std::string> lines;
  std::string_view line;
  for (;;) {
    const auto outcome = reader.next(line);
    ASSERT_NE(outcome, services::LineReader::Outcome::Failed);
    if (outcome == services::LineReader::Outcome::End) break;
    // The day's log gets line and line feed in one write, straight from the reader's memory.
    EXPECT_EQ(line.data()[line.size()], '\n') << "no line feed follows " << line;
    lines.emplace_back(line);
  }
  EXPECT_EQ(lines, GetParam().lines);
  EXPECT_EQ(reader.next(line), services::LineReader::Outcome::End) << "the end stays the end";
  EXPECT_EQ(child->wait().value_or(-1), 0);
}

// Three buffers plus 17 bytes, so a line spans several reads and ends off a buffer boundary.
const std::string long_line(3 * services::output_reader_size + 17, 'y');

// Only one '\r' right before a '\n' is dropped: "c\r\r\n" gives "c\r", and an unterminated "x\r"
// keeps its '\r'. Invalid UTF-8 passes the reader untouched.
INSTANTIATE_TEST_SUITE_P(
    OutputStreams, LineReaderTest,
    ::testing::Values(
        LinesCase{"CrLfAndLf", "a\r\nb\n", {"a", "b"}}, LinesCase{"EmptyLine", "\n", {""}},
        LinesCase{"LoneCrLf", "\r\n", {""}}, LinesCase{"UnterminatedLast", "one\nlast", {"one", "last"}},
        LinesCase{"UnterminatedKeepsItsCr", "x\r", {"x\r"}}, LinesCase{"TwoCrsKeepOne", "c\r\r\n", {"c\r"}},
        LinesCase{"CrInsideLine", "a\rb\n", {"a\rb"}}, LinesCase{"NothingAtAll", "", {}},
        LinesCase{"LongerThanBuffer", long_line + "\nz\n", {long_line, "z"}},
        LinesCase{"LongCrLfThenUnterminated", long_line + "\r\n" + long_line, {long_line, long_line}},
        LinesCase{"InvalidUtf8PassesReader", "\xff\n", {"\xff"}}),
    [](const auto& info) { return info.param.name; });

TEST(CoreLogFileName, IsDayMonthYearWithLeadingZeros) {
  // Arguments are year, month, day; the name puts day first and pads to two digits, so 7 March
  // 2025 becomes "07-03-2025".
  EXPECT_EQ(services::core_log_file_name({2025, 3, 7}), "core-07-03-2025.log");
  EXPECT_EQ(services::core_log_file_name({1999, 12, 31}), "core-31-12-1999.log");
}

}  // namespace
}  // namespace orvane
