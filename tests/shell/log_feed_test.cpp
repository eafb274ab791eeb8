// The core's output on its way to the page: lines cut for the page, the bounded backlog with its note of
// skipped lines, a frame between batches, one schedule per batch, and nothing kept while no page listens.
#include "shell/log_feed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "../support/windowless_shell.h"
#include "shell/shell.h"

namespace orvane::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Lines "PREFIX FIRST" to "PREFIX LAST-1", each ended by a line feed.
std::string numbered(int first, int last, const std::string& prefix = "line") {
  std::string text;
  for (int i = first; i < last; ++i) text += prefix + " " + std::to_string(i) + "\n";
  return text;
}

std::vector<std::string> numbered_lines(int first, int last) {
  std::vector<std::string> lines;
  for (int i = first; i < last; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

TEST(PageLine, IsCutAt64KibOnACharacterBoundaryWithAMark) {
  const std::string ascii_limit(page_line_limit, 'a');
  EXPECT_EQ(page_line(ascii_limit), ascii_limit) << "a line of the limit itself goes whole";
  EXPECT_EQ(page_line(""), "");

  struct Case {
    const char* name;
    std::string line;
  };
  // "я" is two bytes: wherever the cut falls, it must not split one.
  const std::vector<Case> cases = {{"one byte over", ascii_limit + "b"},
                                   {"a 20 MB line", std::string(20'000'000, 'x')},
                                   {"two-byte characters", std::string() + "a" + [] {
                                      std::string text;
                                      for (int i = 0; i < 40'000; ++i) text += "я";
                                      return text;
                                    }()}};
  for (const Case& c : cases) {
    const std::string cut = page_line(c.line);
    EXPECT_LE(cut.size(), page_line_limit) << c.name;
    EXPECT_GT(cut.size(), page_line_limit - cut_line_mark.size() - 4) << c.name;
    ASSERT_TRUE(cut.ends_with(cut_line_mark)) << c.name;
    const std::string kept = cut.substr(0, cut.size() - cut_line_mark.size());
    EXPECT_EQ(c.line.substr(0, kept.size()), kept) << c.name;
    EXPECT_NE(static_cast<unsigned char>(c.line[kept.size()]) & 0xC0, 0x80)
        << c.name << ": cut inside a character";
  }
}

TEST(LogFeed, OneScheduleCoversEveryPieceUntilTheBatchIsRun) {
  LogFeed feed;
  EXPECT_TRUE(feed.push("one\n")) << "the first piece asks for a delivery";
  EXPECT_FALSE(feed.push("two\n\nthree\n")) << "a delivery is already coming";
  EXPECT_THAT(feed.take(), ElementsAre("one", "two", "", "three"));
  // While the page runs the batch, new lines wait without a second schedule.
  EXPECT_FALSE(feed.push("four\n"));
  EXPECT_TRUE(feed.delivered()) << "lines wait: the next delivery is due";
  EXPECT_THAT(feed.take(), ElementsAre("four"));
  EXPECT_FALSE(feed.delivered()) << "nothing waits";
  EXPECT_TRUE(feed.push("five\n")) << "idle again: a new piece asks anew";
  EXPECT_THAT(feed.take(), ElementsAre("five"));
  EXPECT_FALSE(feed.delivered());
  // A schedule that finds nothing (the lines were dropped meanwhile) leaves the feed idle.
  EXPECT_TRUE(feed.push("six\n"));
  feed.clear();
  EXPECT_THAT(feed.take(), IsEmpty());
  EXPECT_TRUE(feed.push("seven\n"));
}

TEST(LogFeed, BehindThePageOnlyTheNewestWaitAfterOneNoteOfTheSkipped) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> batch;
  };
  // The page keeps the last log_backlog_lines entries it gets: the note stands in for the oldest line
  // rather than before it, or the page would let the note go.
  std::vector<std::string> newest = numbered_lines(1500, 2500);
  std::vector<std::string> with_note = numbered_lines(1501, 2500);
  with_note.insert(with_note.begin(), std::string(skipped_lines_text) + "1501");
  std::vector<std::string> small_pieces;
  for (int i = 0; i < 2500; i += 7) small_pieces.push_back(numbered(i, std::min(i + 7, 2500)));
  const std::vector<Case> cases = {
      {"one large piece", {numbered(0, 2500)}, with_note},
      {"many small pieces", small_pieces, with_note},
      {"exactly the bound", {numbered(1500, 2500)}, newest},
  };
  for (const Case& c : cases) {
    LogFeed feed;
    for (const std::string& piece : c.pieces) feed.push(piece);
    const std::vector<std::string> batch = feed.take();
    EXPECT_EQ(batch, c.batch) << c.name;
    EXPECT_LE(batch.size(), log_backlog_lines) << c.name;
  }

  // Lines skipped while one batch is under way are counted for the next one only.
  LogFeed feed;
  feed.push(numbered(0, 1001));
  EXPECT_EQ(feed.take().front(), std::string(skipped_lines_text) + "2");
  feed.push(numbered(1001, 1003));
  EXPECT_TRUE(feed.delivered());
  EXPECT_EQ(feed.take(), numbered_lines(1001, 1003));
}

TEST(LogFeed, CutsLongLinesForThePage) {
  LogFeed feed;
  feed.push("short\n" + std::string(1 << 20, 'x') + "\nafter\n");
  const std::vector<std::string> batch = feed.take();
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[0], "short");
  EXPECT_EQ(batch[1], page_line(std::string(1 << 20, 'x')));
  EXPECT_EQ(batch[2], "after");
}

TEST(LogFeed, PacesBatchesAFrameApart) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  LogFeed feed;
  EXPECT_EQ(feed.delivery_delay(Clock::now()), milliseconds(0)) << "no batch yet";
  feed.push("one\n");
  const Clock::time_point before = Clock::now();
  ASSERT_EQ(feed.take().size(), 1u);
  const Clock::time_point after = Clock::now();
  // A frame of 16 ms from the batch's take, counted in whole milliseconds rounded up.
  EXPECT_GE(feed.delivery_delay(before), milliseconds(16));
  EXPECT_LE(feed.delivery_delay(after), milliseconds(16));
  EXPECT_EQ(feed.delivery_delay(after + log_frame), milliseconds(0));
}

// A shell without a window: it counts the deliveries it is asked to schedule.
class CountingShell final : public testing::WindowlessShell {
 public:
  std::atomic<int> scheduled{0};
  using Shell::log_feed;

  void post_to_main(std::function<void()> task) noexcept override { task(); }

 protected:
  void evaluate_in_pages_impl(const std::string&) override {}
  void schedule_log_delivery() noexcept override { ++scheduled; }
};

TEST(EmitLogLines, KeepsNothingWhileNoPageListensAndSchedulesOncePerBatch) {
  CountingShell shell;
  ASSERT_TRUE(shell.emit_log_lines("unheard\n").has_value());
  EXPECT_EQ(shell.scheduled, 0);
  EXPECT_THAT(shell.log_feed().take(), IsEmpty());

  shell.listeners().listen("log", 7);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(shell.emit_log_lines(numbered(i, i + 1)).has_value());
  EXPECT_EQ(shell.scheduled, 1) << "a hundred pieces, one delivery";
  EXPECT_EQ(shell.log_feed().take(), numbered_lines(0, 100));

  shell.listeners().unlisten("log", 7);
  ASSERT_TRUE(shell.emit_log_lines("after the page left\n").has_value());
  EXPECT_FALSE(shell.log_feed().delivered());
  EXPECT_EQ(shell.scheduled, 1);
}

}  // namespace
}  // namespace orvane::shell
