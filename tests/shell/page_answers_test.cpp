// Answers to the page's calls: each reaches the page that made the call, on the main loop, and none reaches
// a page loaded after it; a new page also drops the listeners and waiting lines of the one before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/windowless_shell.h"
#include "shell/events.h"
#include "shell/shell.h"

namespace orvane::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A shell without a window: posted tasks wait until run_posted(), as on a main loop, and the scripts meant
// for the page are kept.
class PageShell final : public testing::WindowlessShell {
 public:
  std::vector<std::function<void()>> posted;
  std::vector<std::string> scripts;
  using Shell::begin_page;
  using Shell::log_feed;
  using Shell::page_answer_sink;

  void run_posted() {
    std::vector<std::function<void()>> tasks = std::move(posted);
    posted.clear();
    for (std::function<void()>& task : tasks) task();
  }

  void post_to_main(std::function<void()> task) noexcept override { posted.push_back(std::move(task)); }

 protected:
  void evaluate_in_pages_impl(const std::string& script) override { scripts.push_back(script); }
  void schedule_log_delivery() noexcept override {}
};

TEST(PageAnswers, ReachThePageThatAskedAndNoLaterOne) {
  PageShell shell;
  AnswerSink old_page = shell.page_answer_sink(1);
  AnswerSink old_page_answered_early = shell.page_answer_sink(2);
  // Answered from another thread while the old page still shows; run on the loop after the new page came.
  std::thread([&] { old_page_answered_early(PageAnswer{true, "\"early\""}); }).join();
  ASSERT_THAT(shell.scripts, IsEmpty()) << "answers run on the main loop only";
  shell.begin_page();
  AnswerSink new_page = shell.page_answer_sink(1);
  old_page(PageAnswer{true, "\"late\""});
  new_page(PageAnswer{false, "\"refused\""});
  shell.run_posted();
  EXPECT_THAT(shell.scripts, ElementsAre(answer_script(1, false, "\"refused\"")));

  // Without a new page, the answer arrives.
  AnswerSink same_page = shell.page_answer_sink(3);
  same_page(PageAnswer{true, "{}"});
  shell.run_posted();
  EXPECT_THAT(shell.scripts,
              ElementsAre(answer_script(1, false, "\"refused\""), answer_script(3, true, "{}")));
}

TEST(PageAnswers, ANewPageDropsTheListenersAndWaitingLinesOfTheOneBefore) {
  PageShell shell;
  shell.listeners().listen("log", 7);
  ASSERT_TRUE(shell.emit_log_lines("for the old page\n").has_value());
  shell.begin_page();
  EXPECT_FALSE(shell.listeners().has_listeners("log"));
  EXPECT_THAT(shell.log_feed().take(), IsEmpty());
}

}  // namespace
}  // namespace orvane::shell
