// The page's log plugin: records reach the sink with their level and target.
#include "shell/plugins/log_plugin.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace orvane::shell::plugins {
namespace {

struct Record {
  log::Level level;
  std::string target;
  std::string message;
};

// Fixture whose sink appends every record it receives to records_, so each test can check what
// reached the log and in what order.
class LogPluginTest : public ::testing::Test {
 protected:
  std::vector<Record> records_;
  // The sink copies the views into owned strings, so the stored records stay readable after the
  // plugin call has returned.
  LogPlugin plugin_{[this](log::Level level, std::string_view target, std::string_view message) {
    records_.push_back({level, std::string(target), std::string(message)});
  }};
};

TEST_F(LogPluginTest, RecordsGoToTheLogWithTheirLevel) {
  ASSERT_TRUE(plugin_.call("log", {{"level", "warn"}, {"message", "line one\nline two"}}));
  // A "location" argument is appended to the target after a colon, so "settings" gives
  // "webview:settings"; without it the target is plain "webview".
  ASSERT_TRUE(plugin_.call("log", {{"level", "error"}, {"message", "x"}, {"location", "settings"}}));
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_EQ(records_[0].level, log::Level::Warn);
  EXPECT_EQ(records_[0].target, "webview");
  EXPECT_EQ(records_[0].message, "line one\nline two");
  EXPECT_EQ(records_[1].level, log::Level::Error);
  EXPECT_EQ(records_[1].target, "webview:settings");
}

// The call still succeeds; the trace record is simply never handed to the sink.
TEST_F(LogPluginTest, TraceIsFilteredOut) {
  ASSERT_TRUE(plugin_.call("log", {{"level", "trace"}, {"message", "x"}}));
  EXPECT_TRUE(records_.empty());
}

TEST_F(LogPluginTest, BadArgumentsAreRejected) {
  auto level = plugin_.call("log", {{"level", "loud"}, {"message", "x"}});
  ASSERT_FALSE(level);
  EXPECT_EQ(
      level.error().text,
      "invalid args `level` for command `log`: unknown level \"loud\", expected one of error, warn, info, "
      "debug, trace");
  // A null message is a type error, not an empty string.
  auto message = plugin_.call("log", {{"level", "info"}, {"message", nullptr}});
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error().text,
            "invalid args `message` for command `log`: invalid type: null, expected a string");
  // An unknown command is refused too, and none of the rejected calls may leave a record behind.
  EXPECT_FALSE(plugin_.call("attach", json::object()));
  EXPECT_TRUE(records_.empty());
}

}  // namespace
}  // namespace orvane::shell::plugins
