// The page's log lines reach the application log unchanged; "logs_dir" answers and creates the core logs'
// directory.
#include "commands/logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

#include "log/log.h"
#include "platform/paths.h"

namespace orvane::commands {
namespace {

namespace fs = std::filesystem;

fs::path fresh_temp_dir(const std::string& prefix) {
  std::random_device random;
  for (;;) {
    fs::path path = fs::temp_directory_path() / (prefix + std::to_string(random()));
    if (fs::create_directory(path)) return path;
  }
}

class LogsTest : public ::testing::Test {
 protected:
  LogsTest() {
    app_.resolve_app_data_dir = [this]() -> Result<fs::path> { return data_; };
  }
  ~LogsTest() override {
    log::close_app_log();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string app_log() const {
    std::ifstream in(root_ / "applog" / "app.log.log", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  fs::path root_ = fresh_temp_dir("orvane-logs-");
  fs::path data_ = root_ / "roaming" / "com.orvane.application";
  App app_;
};

TEST_F(LogsTest, PageLinesKeepTheirTextAtTheirLevel) {
  struct Case {
    Result<void> (*command)(std::string_view);
    std::string message;
    std::string level;
  };
  const Case cases[] = {
      {info, "[info][fe] started", "INFO"},
      {warn, "[warn][fe] two\nlines", "WARN"},
      {error, "[error][fe] \xd0\x9e\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0: \"x\"", "ERROR"},
  };
  ASSERT_TRUE(log::open_app_log(root_ / "applog"));
  std::string expected_tail;
  for (const Case& c : cases) {
    ASSERT_TRUE(c.command(c.message));
    expected_tail = "[orvane_app_lib::commands::logs][" + c.level + "] " + c.message + "\n";
    EXPECT_THAT(app_log(), ::testing::EndsWith(expected_tail));
  }
}

TEST_F(LogsTest, LogsDirIsCreatedAndAnsweredAsText) {
  auto dir = logs_dir(app_);
  ASSERT_TRUE(dir) << dir.error().text;
  EXPECT_EQ(*dir, platform::path_text(data_ / "logs"));
  EXPECT_TRUE(fs::is_directory(data_ / "logs"));
  EXPECT_EQ(logs_dir(app_).value(), *dir);
}

TEST_F(LogsTest, LogsDirThatCantBeCreatedIsAnError) {
  fs::create_directories(data_);
  std::ofstream(data_ / "logs") << "x";
  auto dir = logs_dir(app_);
  ASSERT_FALSE(dir);
  EXPECT_THAT(dir.error().text, ::testing::StartsWith("Failed to create logs directory: "));
}

}  // namespace
}  // namespace orvane::commands
