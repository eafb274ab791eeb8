// The application log: line format, level filter, the three outputs, the size rule at opening and whole
// lines from concurrent threads, against real files.
#include "log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/files.h"
#include "../support/temp_dir.h"
#include "../support/unread_stream.h"
#include "../support/wait.h"

namespace orvane::log {
namespace {

// std::regex (ECMAScript) on every platform: GoogleTest's own regular expressions differ between systems.
MATCHER_P(FullyMatches, pattern, std::string("fully matches ") + pattern) {
  return std::regex_match(std::string(arg), std::regex(pattern));
}

namespace fs = std::filesystem;
using std::chrono::sys_days;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "orvane_app_lib::commands::logs";

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// What reached the captured standard output or error, once the terminal copy has written it.
std::string captured_stdout() {
  EXPECT_TRUE(wait_for_terminal_copy(15s));
  return ::testing::internal::GetCapturedStdout();
}
std::string captured_stderr() {
  EXPECT_TRUE(wait_for_terminal_copy(15s));
  return ::testing::internal::GetCapturedStderr();
}

TEST(LogLineFormat, FixedTimesAndLevels) {
  struct Case {
    const char* label;
    std::chrono::system_clock::time_point time;
    Level level;
    std::string_view message;
    std::string expected;
  };
  const auto sept6 = sys_days{std::chrono::September / 6 / 2025};
  const Case cases[] = {
      {"page line", sept6 + 14h + 3min + 27s, Level::Info, "[info][fe] hello",
       "[2025-09-06][14:03:27][orvane_app_lib::commands::logs][INFO] [info][fe] hello\n"},
      // 01:30 on the 6th three hours east of UTC is 22:30 on the 5th in UTC.
      {"previous day in UTC", sept6 + 1h + 30min - 3h, Level::Warn, "w",
       "[2025-09-05][22:30:00][orvane_app_lib::commands::logs][WARN] w\n"},
      {"zero padding, fraction dropped", sys_days{std::chrono::January / 2 / 2025} + 3h + 4min + 5s + 999ms,
       Level::Error, "e", "[2025-01-02][03:04:05][orvane_app_lib::commands::logs][ERROR] e\n"},
      {"line breaks unchanged", sept6, Level::Debug, "a\nb\r\nc",
       "[2025-09-06][00:00:00][orvane_app_lib::commands::logs][DEBUG] a\nb\r\nc\n"},
      {"empty message", sept6 + 23h + 59min + 59s, Level::Trace, "",
       "[2025-09-06][23:59:59][orvane_app_lib::commands::logs][TRACE] \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(format_log_line(c.time, kTarget, c.level, c.message), c.expected);
  }
}

// A facade opened on a fresh directory, closed again after each test so that tests don't share outputs.
class AppLogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    set_page_log_sink({});
    close_app_log();
  }
  fs::path log_dir() const { return dir_.path() / "state" / "com.orvane.application" / "logs"; }
  fs::path log_file() const { return log_dir() / "app.log.log"; }

  testing::TempDir dir_{"orvane-log"};
};

TEST_F(AppLogTest, OpeningCreatesTheDirectoryAndAppends) {
  ASSERT_TRUE(open_app_log(log_dir()));
  emit_log_record(Level::Info, kTarget, "first");
  close_app_log();
  ASSERT_TRUE(open_app_log(log_dir()));
  emit_log_record(Level::Info, kTarget, "second");

  const auto lines = split_lines(testing::read_bytes(log_file()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::EndsWith("[orvane_app_lib::commands::logs][INFO] first"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("[orvane_app_lib::commands::logs][INFO] second"));
}

TEST_F(AppLogTest, SizeLimitIsAppliedWhenOpening) {
  struct Case {
    std::uintmax_t size;
    bool kept;
  };
  for (const Case c : {Case{39999, true}, Case{40000, true}, Case{40001, false}}) {
    SCOPED_TRACE(c.size);
    fs::create_directories(log_dir());
    const std::string old(c.size, 'x');
    std::ofstream(log_file(), std::ios::binary) << old;

    ASSERT_TRUE(open_app_log(log_dir()));
    emit_log_record(Level::Info, kTarget, "after opening");
    close_app_log();

    const std::string content = testing::read_bytes(log_file());
    // A kept file whose last line has no line feed gets one before the new lines.
    const std::string fresh = content.substr(c.kept ? old.size() + 1 : 0);
    if (c.kept) {
      EXPECT_EQ(content.substr(0, old.size() + 1), old + "\n");
    }
    EXPECT_THAT(fresh, FullyMatches(R"(\[[^\]]*\]\[[^\]]*\]\[[^\]]*\]\[INFO\] after opening
)"));
  }
}

TEST_F(AppLogTest, TraceIsDroppedAndDebugReachesEveryOutput) {
  std::vector<std::pair<std::string, Level>> page;
  set_page_log_sink([&](std::string_view line, Level level) { page.emplace_back(line, level); });
  ASSERT_TRUE(open_app_log(log_dir()));

  ::testing::internal::CaptureStdout();
  emit_log_record(Level::Trace, "shell::module", "not written");
  emit_log_record(Level::Debug, "shell::module", "written");
  const std::string out = captured_stdout();

  const std::string file = testing::read_bytes(log_file());
  EXPECT_THAT(file, FullyMatches(R"(\[.*\]\[shell::module\]\[DEBUG\] written
)"));
  EXPECT_EQ(out, file);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].first + "\n", file);
  EXPECT_EQ(page[0].second, Level::Debug);
}

TEST_F(AppLogTest, MultiLineMessageKeepsItsLineBreaks) {
  ASSERT_TRUE(open_app_log(log_dir()));
  emit_log_record(Level::Info, kTarget, "[info][fe] one\ntwo\nthree");

  const auto lines = split_lines(testing::read_bytes(log_file()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(
      lines[0],
      FullyMatches(
          R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[.*\]\[INFO\] \[info\]\[fe\] one)"));
  EXPECT_EQ(lines[1], "two");
  EXPECT_EQ(lines[2], "three");
}

TEST_F(AppLogTest, TimeIsUtcWhateverTheLocalZone) {
  // A zone fourteen hours east of UTC: a line stamped with local time could not fall between the two
  // UTC readings taken around it.
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
#ifndef _WIN32
  setenv("TZ", "ORV-14", 1);
  tzset();
#endif
  auto utc_stamp = [](std::time_t t) {
    char buf[32];
    std::strftime(buf, sizeof buf, "[%Y-%m-%d][%H:%M:%S]", std::gmtime(&t));
    return std::string(buf);
  };
  ASSERT_TRUE(open_app_log(log_dir()));
  const std::string before = utc_stamp(std::time(nullptr));
  emit_log_record(Level::Info, kTarget, "now");
  const std::string after = utc_stamp(std::time(nullptr));
#ifndef _WIN32
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
#endif
  const std::string stamp = testing::read_bytes(log_file()).substr(0, before.size());
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST_F(AppLogTest, ConcurrentThreadsWriteWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 300;
  std::mutex page_mutex;
  std::vector<std::string> page;
  set_page_log_sink([&](std::string_view line, Level) {
    std::lock_guard lock(page_mutex);
    page.emplace_back(line);
  });
  ASSERT_TRUE(open_app_log(log_dir()));

  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Long messages, so that a line written in pieces would show up torn.
      const std::string padding(300, static_cast<char>('a' + t));
      for (int i = 0; i < kRecords; ++i) {
        emit_log_record(Level::Info, "worker",
                        "t" + std::to_string(t) + " r" + std::to_string(i) + " " + padding);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string out = captured_stdout();

  const std::regex whole(
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[worker\]\[INFO\] t(\d) r(\d+) ([a-z])\3{299})");
  for (const auto& [label, text] :
       {std::pair{"file", testing::read_bytes(log_file())}, std::pair{"stdout", out}}) {
    SCOPED_TRACE(label);
    std::set<std::string> seen;
    const auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), size_t{kThreads * kRecords});
    for (const std::string& line : lines) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, whole)) << line.substr(0, 120);
      EXPECT_EQ(match[3].str()[0], 'a' + std::stoi(match[1].str()));
      seen.insert(match[1].str() + "/" + match[2].str());
    }
    EXPECT_EQ(seen.size(), size_t{kThreads * kRecords});
  }
  EXPECT_EQ(page.size(), size_t{kThreads * kRecords});
}

TEST_F(AppLogTest, FaultyPageSinkNeverReachesTheCaller) {
  int calls = 0;
  set_page_log_sink([&](std::string_view, Level) {
    ++calls;
    // A sink that logs its own trouble must not loop, and one that throws must not hurt the caller.
    emit_log_record(Level::Error, "sink", "nested");
    throw std::runtime_error("page gone");
  });
  ASSERT_TRUE(open_app_log(log_dir()));
  EXPECT_NO_THROW(emit_log_record(Level::Info, kTarget, "one"));
  EXPECT_NO_THROW(emit_log_record(Level::Info, kTarget, "two"));

  EXPECT_EQ(calls, 2);
  const auto lines = split_lines(testing::read_bytes(log_file()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], ::testing::EndsWith("[INFO] two"));
}

TEST_F(AppLogTest, BeforeOpeningRecordsGoToStandardError) {
  ::testing::internal::CaptureStderr();
  emit_log_record(Level::Warn, kTarget, "early");
  const std::string err = captured_stderr();
  EXPECT_THAT(err, ::testing::EndsWith("[orvane_app_lib::commands::logs][WARN] early\n"));
  EXPECT_FALSE(fs::exists(log_file()));
}

#ifndef _WIN32
// A standard output that nobody reads (a stopped terminal, a pager) fills up; every record after that still
// returns at once and reaches the file whole, and once the stream is read again the lines it missed are
// reported by their number.
TEST_F(AppLogTest, UnreadStandardOutputHoldsNoCaller) {
  constexpr int kRecords = 1000;
  const std::string padding(2048, 'p');  // 2 MB in all: beyond the stream's buffer and the copy's queue
  ASSERT_TRUE(open_app_log(log_dir()));
  const std::uint64_t dropped_before = terminal_copy_dropped_lines();
  // The records that reached the stream, and the numbers of lines it missed as the log reported them.
  std::string out;
  std::size_t records_out = 0;
  std::uint64_t reported = 0;
  const auto count_out = [&] {
    records_out = 0;
    reported = 0;
    const std::regex report(
        R"(.*\[orvane_app_lib::log\]\[WARN\] (\d+) log lines were not copied to the terminal, which was not taking them)");
    for (const std::string& line : split_lines(out)) {
      std::smatch match;
      if (line.ends_with(padding)) {
        ++records_out;
      } else if (std::regex_match(line, match, report)) {
        reported += std::stoull(match[1].str());
      }
    }
  };
  bool returned = false;
  {
    testing::UnreadStream terminal(testing::UnreadStream::Reader::Asleep, {1});
    ASSERT_TRUE(terminal.ok());
    std::atomic<bool> done{false};
    std::thread caller([&] {
      for (int i = 0; i < kRecords; ++i) {
        emit_log_record(Level::Info, kTarget, "r" + std::to_string(i) + " " + padding);
      }
      done = true;
    });
    // Generous: a caller held by the stream never gets there at all.
    returned = testing::wait_until([&] { return done.load(); }, 10s);
    // Read from here on, whether or not the caller got through (a held caller goes on only then), until
    // every dropped line has been reported and the report written.
    testing::wait_until([&] {
      out += terminal.drain();
      if (!done || !wait_for_terminal_copy(0ms)) return false;
      count_out();
      return reported == terminal_copy_dropped_lines() - dropped_before;
    });
    caller.join();
  }
  EXPECT_TRUE(returned) << "a record waited for the unread standard output";

  const auto file_lines = split_lines(testing::read_bytes(log_file()));
  std::size_t records_in_file = 0;
  for (const std::string& line : file_lines) records_in_file += line.ends_with(padding) ? 1 : 0;
  EXPECT_EQ(records_in_file, std::size_t{kRecords}) << "the file lost records";

  count_out();
  EXPECT_GT(reported, 0u);
  EXPECT_EQ(records_out + reported, std::size_t{kRecords}) << "every line is either copied or counted";
}
#endif

TEST_F(AppLogTest, OpeningFailsWithoutStoppingTheLog) {
  struct Case {
    const char* label;
    std::string prefix;
    fs::path dir;
  };
  // A file where the directory should be, and a directory where the file should be.
  std::ofstream(dir_.path() / "blocker") << "x";
  fs::create_directories(dir_.path() / "logs" / "app.log.log");
  const Case cases[] = {
      {"file in place of the directory",
       "Failed to create the log directory: ", dir_.path() / "blocker" / "logs"},
      {"directory in place of the file", "Failed to ", dir_.path() / "logs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto opened = open_app_log(c.dir);
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().text, ::testing::StartsWith(c.prefix));
    EXPECT_THAT(opened.error().text, FullyMatches(R"(.* \(os error [0-9]+\))"));
  }
  ::testing::internal::CaptureStderr();
  emit_log_record(Level::Info, kTarget, "still logging");
  EXPECT_THAT(captured_stderr(), ::testing::EndsWith("still logging\n"));
}

}  // namespace
}  // namespace orvane::log
