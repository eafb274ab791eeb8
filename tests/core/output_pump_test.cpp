// The copy of a flooding core's output through real pipes into the day's log and on to the page: every
// line whole in the file in few writes, the page handed the same lines in a few pieces and only once they
// are in the file, and what waits written within the interval and at exit.
#include "core/output_pump.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../fixtures/core_harness.h"
#include "core/supervisor.h"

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
             std::chrono::milliseconds interval = core::output_flush_interval) {
    const fs::path config = dir_.path() / "orvane_config.json";
    testing::write_bytes(config, nlohmann::json{{"fake_core", behaviour}}.dump());
    auto child = core::launch_core(testing::fake_core_path(), config, true);
    ASSERT_TRUE(child.has_value()) << child.error().text;
    auto file = platform::AppendFile::open(day_log());
    ASSERT_TRUE(file.has_value()) << file.error().text;
    App app;
    app.emit_log_lines = [handed = handed_, file = day_log()](std::string_view lines) -> Result<void> {
      std::lock_guard lock(handed->mutex);
      // The page gets nothing that the file lacks.
      EXPECT_TRUE(testing::read_bytes(file).ends_with(lines)) << "handed on before it was written";
      handed->pieces.emplace_back(lines);
      return {};
    };
    ASSERT_TRUE(core::start_output_pumps(*child->take_stdout(), *child->take_stderr(), std::move(*file),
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

TEST_F(OutputPumpTest, AHugeLineReachesTheLogAndThePageWhole) {
  const std::string huge(3 << 20, 'h');
  const nlohmann::json writes = {
      {{"text", "before\n"}}, {{"text", "h"}, {"repeat", huge.size()}}, {{"text", "\nafter\n"}}};
  start({{"writes", writes}, {"exit", 0}});
  ASSERT_TRUE(testing::wait_until([&] { return handed_->text().ends_with("after\n"); }));
  // Compared as a whole: a failure shouldn't print megabytes.
  EXPECT_TRUE(logged() == "before\n" + huge + "\nafter\n");
  EXPECT_TRUE(handed_->text() == logged());
}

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
        core::flush_output_pumps();
        return logged() == "last words\n";
      },
      5s));
}

}  // namespace
}  // namespace orvane
