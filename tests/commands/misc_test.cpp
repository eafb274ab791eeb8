// "is_first_run" against a real data directory, and the fixed answers of "is_dev".
#include "commands/misc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <system_error>

#include "../support/data_app.h"
#include "../support/files.h"
#include "../support/temp_dir.h"
#include "platform/os_error.h"

namespace orvane::commands {
namespace {

// std::regex (ECMAScript) on every platform: GoogleTest's own regular expressions differ between systems.
MATCHER_P(FullyMatches, pattern, std::string("fully matches ") + pattern) {
  // regex_match succeeds only when the pattern covers the whole string, not just a part of it.
  return std::regex_match(std::string(arg), std::regex(pattern));
}

namespace fs = std::filesystem;

// Folds the value and the error into one string, so a single EXPECT_EQ checks both. A failure
// reads "error: " followed by the error's text.
std::string answer(const Result<bool>& result) {
  if (!result) return "error: " + result.error().text;
  return *result ? "true" : "false";
}

// The data directory is three levels below the root and none of them exist, so is_first_run must
// create every missing parent before it writes its marker.
class FirstRunTest : public ::testing::Test {
 protected:
  std::string marker_content() const { return testing::read_bytes(data_ / "first_run_done"); }

  testing::TempDir root_{"orvane-misc"};
  fs::path data_ = root_.path() / "roaming" / "deeper" / "com.orvane.application";
  App app_ = testing::app_with_data_dir(data_);
};

TEST_F(FirstRunTest, TrueOnceThenFalse) {
  EXPECT_EQ(answer(is_first_run(app_)), "true");
  // The first call leaves a marker file holding "ok". The later calls find it and answer false.
  EXPECT_EQ(marker_content(), "ok");
  EXPECT_EQ(answer(is_first_run(app_)), "false");
  EXPECT_EQ(answer(is_first_run(app_)), "false");
}

TEST_F(FirstRunTest, AnythingNamedLikeTheMarkerCounts) {
  struct Case {
    const char* label;
    bool directory;
  };
  // Each case wipes the data directory first, so the marker of the earlier case can't carry over.
  for (const Case c : {Case{"a directory", true}, Case{"a half-written file", false}}) {
    SCOPED_TRACE(c.label);
    std::error_code ignored;
    fs::remove_all(data_, ignored);
    fs::create_directories(data_);
    if (c.directory) {
      fs::create_directory(data_ / "first_run_done");
    } else {
      std::ofstream(data_ / "first_run_done") << "";
    }
    EXPECT_EQ(answer(is_first_run(app_)), "false");
    // Only the marker's existence counts. A directory in its place is left as a directory, and an
    // empty file is not rewritten as a directory.
    EXPECT_EQ(fs::is_directory(data_ / "first_run_done"), c.directory);
  }
}

TEST_F(FirstRunTest, UncreatableDataDirectoryAnswersTheSystemText) {
  struct Case {
    const char* label;
    fs::path blocker;  // a file standing where a directory should be
    std::errc posix_error;
  };
  const Case cases[] = {
      {"a file in place of a parent", root_.path() / "roaming", std::errc::not_a_directory},
      {"a file in place of the data directory", data_, std::errc::file_exists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ignored;
    // remove_all with an error_code, so a tree that is already missing doesn't throw.
    fs::remove_all(root_.path() / "roaming", ignored);
    fs::create_directories(c.blocker.parent_path());
    // A file named "roaming" makes creation below it fail with not_a_directory. A file at the data
    // path itself fails with file_exists.
    std::ofstream(c.blocker) << "x";
    const std::string got = answer(is_first_run(app_));
#ifdef _WIN32
    // On Windows only the shape is checked: any message, then "(os error N)".
    EXPECT_THAT(got, FullyMatches("error: .* \\(os error [0-9]+\\)"));
#else
    // Elsewhere the answer must be exactly "error: " plus the system text for that POSIX code,
    // with nothing added.
    EXPECT_EQ(got, "error: " + platform::os_error_text(static_cast<int>(c.posix_error)));
#endif
  }
}

// is_dev takes no input and answers false every time.
TEST(IsDev, AlwaysFalse) {
  EXPECT_FALSE(is_dev());
}

}  // namespace
}  // namespace orvane::commands
