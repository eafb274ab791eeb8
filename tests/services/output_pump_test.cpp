// The copy of a flooding core's output through real pipes into the day's log and on to the page: every
// line whole in the file in few writes, the page handed the same lines in a few pieces and only once they
// are in the file, and what waits written within the interval and at exit.
#include "services/output_pump.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../fixtures/core_harness.h"
#include "services/supervisor.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1) {
    lines.push_back(text.substr(start, feed - start));
  }
  return lines;
}

// The lines of one stream ("out " or "err "), in order.
std::vector<std::string> stream_lines(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> picked;
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) picked.push_back(line);
  }
  return picked;
}

std::vector<std::string> numbered(std::string_view prefix, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(std::string(prefix) + std::to_string(i));
  return lines;
}

// Write calls this process has made so far (Linux), or -1. (Under Wine /proc is the emulator's own.)
long long writes_so_far() {
#ifndef _WIN32
  std::istringstream io(testing::read_bytes("/proc/self/io"));
  std::string key;
  for (long long value; io >> key >> value;) {
    if (key == "syscw:") return value;
  }
#endif
  return -1;
}

// What the page was handed: the pieces of whole lines, in order.
struct Handed {
  std::mutex mutex;
  std::vector<std::string> pieces;

  std::string text() {
    std::lock_guard lock(mutex);
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    return all;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return pieces.size();
  }
};

bool ends_with_lines_or_head(std::string_view file, std::string_view lines) {
  if (file.ends_with(lines)) return true;
  // The head of a long line is one line, which the file's last line starts with.
  if (lines.find('\n') != lines.size() - 1 || !file.ends_with('\n')) return false;
  const std::size_t last = file.rfind('\n', file.size() - 2);
  const std::size_t begin = last == std::string_view::npos ? 0 : last + 1;
  return file.substr(begin).starts_with(lines.substr(0, lines.size() - 1));
}

// One core whose output is copied into a day's log and handed on to a recording page.
class OutputPumpTest : public ::testing::Test {
 protected:
  void SetUp() override { baseline_ = testing::open_descriptors(); }
  void TearDown() override {
    if (child_) (void)child_->kill();
    child_.reset();
    EXPECT_TRUE(testing::wait_until([&] { return testing::open_descriptors() == baseline_; }))
        << "the copy's threads did not end";
  }

  void start(const nlohmann::json& behaviour,
             std::chrono::milliseconds interval = services::output_flush_interval) {
    const fs::path config = dir_.path() / "orvane_config.json";
    testing::write_bytes(config, nlohmann::json{{"fake_core", behaviour}}.dump());
    auto child = services::launch_core(testing::fake_core_path(), config, true);
    ASSERT_TRUE(child.has_value()) << child.error().text;
    auto file = platform::AppendFile::open(day_log());
    ASSERT_TRUE(file.has_value()) << file.error().text;
    App app;
    app.emit_log_lines = [handed = handed_, file = day_log()](std::string_view lines) -> Result<void> {
      std::lock_guard lock(handed->mutex);
      // The page gets nothing that the file lacks: the lines the file ends with, or the head of the long
      // line it ends with.
      EXPECT_TRUE(ends_with_lines_or_head(testing::read_bytes(file), lines))
          << "handed on before it was written";
      handed->pieces.emplace_back(lines);
      return {};
    };
    ASSERT_TRUE(services::start_output_pumps(*child->take_stdout(), *child->take_stderr(), std::move(*file),
                                             std::move(app), interval)
                    .has_value());
    child_ = std::move(*child);
  }

  fs::path day_log() const { return dir_.path() / "day.log"; }
  std::string logged() const { return testing::read_bytes(day_log()); }

  testing::TempDir dir_;
  std::shared_ptr<Handed> handed_ = std::make_shared<Handed>();
  std::optional<platform::ChildProcess> child_;
  std::set<std::string> baseline_;
};

TEST_F(OutputPumpTest, FloodReachesTheLogWholeInFewWritesAndThePageInFewPieces) {
  constexpr int per_stream = 30000;
  const long long writes_before = writes_so_far();
  start({{"flood", {{"lines", per_stream}}}, {"exit", 0}});
  // The page's pieces follow the file's writes, so the last line handed on is in the file.
  ASSERT_TRUE(testing::wait_until([&] { return split_lines(handed_->text()).size() == 2 * per_stream; }))
      << split_lines(handed_->text()).size() << " lines handed on";

  const std::vector<std::string> lines = split_lines(logged());
  EXPECT_EQ(stream_lines(lines, "out "), numbered("out ", per_stream));
  EXPECT_EQ(stream_lines(lines, "err "), numbered("err ", per_stream));
  if (writes_before >= 0) {
    // About 600 KB: a write per line would be 60,000 writes.
    EXPECT_LT(writes_so_far() - writes_before, 200) << "the day's log is not written in buffers";
  }
  // The page gets the file's lines in the file's order, a buffer at a time.
  EXPECT_EQ(handed_->text(), logged());
  EXPECT_LT(handed_->count(), 200u);
}

// A line longer than what is held goes to the file as it comes, whole; the page gets its head, and the
// other stream's lines wait until the line is done, so that they never split it.
struct LongLineCase {
  std::string name;
  nlohmann::json writes;
  std::string file;
  std::string page;
  friend void PrintTo(const LongLineCase& c, std::ostream* out) { *out << c.name; }
};

class LongLineTest : public OutputPumpTest, public ::testing::WithParamInterface<LongLineCase> {};

nlohmann::json text(std::string_view bytes, std::string_view stream = "stdout", int repeat = 1) {
  return {{"hex", testing::to_hex(bytes)}, {"stream", stream}, {"repeat", repeat}};
}

std::string head(const std::string& line) {
  return line.substr(0, services::output_page_head) + "\n";
}

const std::string huge(3 << 20, 'h');
const std::string hold(services::output_line_hold, 'a');
// Two-, three- and four-byte characters, so that pieces and the page's head end next to each kind. One
// byte ahead of them puts the head's end inside a "€".
const std::string characters = [] {
  std::string line = "x";
  while (line.size() < 2 * services::output_line_hold + 1) line += "ж€𝄞";
  return line;
}();

TEST_P(LongLineTest, ReachesTheFileWholeAndThePageCut) {
  start({{"writes", GetParam().writes}, {"exit", 0}});
  ASSERT_TRUE(testing::wait_until([&] { return handed_->text().size() >= GetParam().page.size(); }, 60s))
      << handed_->text().size() << " bytes handed on";
  // Compared as a whole: a failure shouldn't print megabytes.
  EXPECT_TRUE(logged() == GetParam().file) << logged().size() << " bytes in the file";
  EXPECT_TRUE(handed_->text() == GetParam().page) << handed_->text().size() << " bytes handed on";
}

INSTANTIATE_TEST_SUITE_P(
    OutputPump, LongLineTest,
    ::testing::Values(
        LongLineCase{"HugeLine",
                     {text("before\n"), text("h", "stdout", huge.size()), text("\nafter\n")},
                     "before\n" + huge + "\nafter\n",
                     "before\n" + head(huge) + "after\n"},
        // The other stream writes while the long line is half done: its lines follow the line.
        LongLineCase{
            "OtherStreamWaits",
            {text(hold + hold), text("e1\ne2\n", "stderr"), text(hold + "\r\n"), text("after\n", "stderr")},
            hold + hold + hold + "\ne1\ne2\nafter\n",
            head(hold) + "e1\ne2\nafter\n"},
        // A carriage return at the end of a write may end up at a piece's end; only the line feed's own
        // is taken off.
        LongLineCase{"CharactersAcrossPieces",
                     {text(characters + "\r"), text("\r\nafter\n")},
                     characters + "\r\nafter\n",
                     characters.substr(0, services::output_page_head - 2) + "\nafter\n"},
        // Not UTF-8 within what is held: the line is dropped, as a short one would be.
        LongLineCase{
            "InvalidAtOnce", {text("\xff" + hold + hold + "\n"), text("after\n")}, "after\n", "after\n"},
        // Not UTF-8 after pieces went to the file: the line ends there, and the page gets none of it.
        LongLineCase{"InvalidLater",
                     {text(hold + hold), text("\xffrest\n"), text("after\n")},
                     hold + hold + "\nafter\n",
                     "after\n"},
        // No line feed at all: the end of the stream ends the line.
        LongLineCase{"NoLineFeed",
                     {text("before\n"), text("n", "stdout", 3 * services::output_line_hold)},
                     "before\n" + std::string(3 * services::output_line_hold, 'n') + "\n",
                     "before\n" + head(std::string(3 * services::output_line_hold, 'n'))}),
    [](const auto& info) { return info.param.name; });

TEST_F(OutputPumpTest, WaitingLinesReachTheLogWithinTheIntervalWhileTheCoreRuns) {
  start({{"writes", {{{"text", "quiet now\n"}}}}});
  EXPECT_TRUE(testing::wait_until([&] { return logged() == "quiet now\n"; }, 5s));
  EXPECT_TRUE(testing::wait_until([&] { return handed_->text() == "quiet now\n"; }, 5s));
}

TEST_F(OutputPumpTest, ExitWritesWhatWaitsAtOnce) {
  // With an interval that never comes, only the flush at exit writes the line.
  start({{"writes", {{{"text", "last words\n"}}}}}, std::chrono::hours(1));
  EXPECT_TRUE(testing::wait_until(
      [&] {
        services::flush_output_pumps();
        return logged() == "last words\n";
      },
      5s));
}

}  // namespace
}  // namespace orvane
