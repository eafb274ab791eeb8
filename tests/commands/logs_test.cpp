// The page's log lines reach the application log unchanged; "logs_dir" answers and creates the core logs'
// directory.
#include "commands/logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../support/data_app.h"
#include "../support/files.h"
#include "../support/temp_dir.h"
#include "log/log.h"
#include "platform/paths.h"

namespace orvane::commands {
namespace {

namespace fs = std::filesystem;

class LogsTest : public ::testing::Test {
 protected:
  // The destructor body runs before the members are destroyed, so the application log a test
  // opened is closed before root_ goes away, and the next test starts with no open log.
  ~LogsTest() override { log::close_app_log(); }
  // Reads the whole log file back on every call, which is why the checks below look only at its
  // end.
  std::string app_log() const { return testing::read_bytes(root_.path() / "applog" / "app.log.log"); }

  testing::TempDir root_{"orvane-logs"};
  // root_ is declared first because data_ and app_ are initialised from it. The data directory
  // sits two levels below the root and is not created here, so logs_dir has to make its missing
  // parents too.
  fs::path data_ = root_.path() / "roaming" / "com.orvane.application";
  App app_ = testing::app_with_data_dir(data_);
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
  // The log is opened inside the test's own root, so the file read back holds only this run's
  // lines.
  ASSERT_TRUE(log::open_app_log(root_.path() / "applog"));
  std::string expected_tail;
  for (const Case& c : cases) {
    ASSERT_TRUE(c.command(c.message));
    // For the warn case this gives "[orvane_app_lib::commands::logs][WARN] [warn][fe]
    // two\nlines\n". The embedded newline is expected as is, not escaped.
    expected_tail = "[orvane_app_lib::commands::logs][" + c.level + "] " + c.message + "\n";
    // EndsWith rather than equality, because the lines of the earlier cases come before each new
    // one.
    EXPECT_THAT(app_log(), ::testing::EndsWith(expected_tail));
  }
}

TEST_F(LogsTest, LogsDirIsCreatedAndAnsweredAsText) {
  auto dir = logs_dir(app_);
  ASSERT_TRUE(dir) << dir.error().text;
  EXPECT_EQ(*dir, platform::path_text(data_ / "logs"));
  EXPECT_TRUE(fs::is_directory(data_ / "logs"));
  // A second call on the directory that now exists gives the same text, so calling it again is not
  // an error.
  EXPECT_EQ(logs_dir(app_).value(), *dir);
}

TEST_F(LogsTest, LogsDirThatCantBeCreatedIsAnError) {
  fs::create_directories(data_);
  // A plain file named "logs" stands where the directory must go, so creating it fails.
  std::ofstream(data_ / "logs") << "x";
  auto dir = logs_dir(app_);
  ASSERT_FALSE(dir);
  EXPECT_THAT(dir.error().text, ::testing::StartsWith("Failed to create logs directory: "));
}

}  // namespace
}  // namespace orvane::commands
