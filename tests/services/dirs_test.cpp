// The data directory's paths, the logs directory and the default resolvers, against a real temporary tree.
#include "services/dirs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../support/data_app.h"
#include "../support/temp_dir.h"

namespace orvane::services {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary tree; data_ lies two levels below it and the fixture creates
// neither level, so tests can check what the code under test creates.
class DirsTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_{"orvane-dirs"};
  fs::path data_ = tmp_.path() / "roaming" / "com.orvane.application";
  App app_ = testing::app_with_data_dir(data_);
};

// These calls only compute paths: the final check proves that not even the parent of the data
// directory was made.
TEST_F(DirsTest, DerivedPathsCreateNothing) {
  EXPECT_EQ(app_dir(app_).value(), data_);
  EXPECT_EQ(config_file_path(app_).value(), data_ / "orvane_config.json");
  EXPECT_EQ(profile_path(app_, "0b6e3c52-3f1e-4f0e-9a57-2f4a1f0f8c11").value(),
            data_ / "profiles" / "0b6e3c52-3f1e-4f0e-9a57-2f4a1f0f8c11.json");
  // An empty id names the file ".json", as the page's own listing would.
  EXPECT_EQ(profile_path(app_, "").value(), data_ / "profiles" / ".json");
  // ".." has no separator, so it is not refused; ".json" is appended, giving "...json", a name
  // that stays inside the profiles directory.
  EXPECT_EQ(profile_path(app_, "..").value(), data_ / "profiles" / "...json");
  EXPECT_FALSE(fs::exists(tmp_.path() / "roaming"));
}

TEST_F(DirsTest, ProfileIdsThatLeaveTheProfilesDirectoryAreRefused) {
  // Each id contains a forward slash, a backslash, a leading slash, a drive-style colon or an
  // embedded NUL byte.
  const std::vector<std::string> ids = {"../orvane_config",    "a/b", "/etc/passwd", "..\\x", "C:x",
                                        std::string("a\0b", 3)};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    auto path = profile_path(app_, id);
    ASSERT_FALSE(path);
    // The message repeats the id as given; std::string concatenation keeps the embedded NUL of the
    // last id, so it must appear in the error too.
    EXPECT_EQ(path.error().text, "Invalid profile id: " + id);
  }
}

// The second call checks that a directory left by the first is accepted rather than reported as an
// error.
TEST_F(DirsTest, LogsDirectoryIsCreatedWithItsParentsOnEveryCall) {
  for (int call = 0; call < 2; ++call) {
    auto logs = get_logs_dir(app_);
    ASSERT_TRUE(logs) << logs.error().text;
    EXPECT_EQ(*logs, data_ / "logs");
    EXPECT_TRUE(fs::is_directory(*logs));
  }
}

TEST_F(DirsTest, LogsDirectoryBlockedByAFile) {
  fs::create_directories(data_);
  std::ofstream(data_ / "logs") << "not a directory";
  auto logs = get_logs_dir(app_);
  ASSERT_FALSE(logs);
  // Only the fixed prefix and the closing parenthesis are checked; the system's text between them
  // is not.
  EXPECT_THAT(logs.error().text, ::testing::StartsWith("Failed to create logs directory: "));
  EXPECT_THAT(logs.error().text, ::testing::EndsWith(")"));
}

TEST_F(DirsTest, UnresolvableDataDirectoryFailsEveryPath) {
  App broken;
  // The resolver's error passes unchanged through every derived path, and get_logs_dir fails
  // before trying to create anything.
  broken.resolve_app_data_dir = []() -> Result<fs::path> { return fail("no roaming folder"); };
  EXPECT_EQ(app_dir(broken).error().text, "no roaming folder");
  EXPECT_EQ(config_file_path(broken).error().text, "no roaming folder");
  EXPECT_EQ(profile_path(broken, "id").error().text, "no roaming folder");
  EXPECT_EQ(get_logs_dir(broken).error().text, "no roaming folder");
  // A handle that was never given a resolver fails the same way instead of crashing.
  EXPECT_FALSE(app_dir(App{}));
}

#ifndef _WIN32
// The default resolvers join the per-user folders (XDG base directories here) with the identifier.
TEST_F(DirsTest, DefaultResolversFollowTheUserFolders) {
  // Whether the variable was set is kept apart from its value, so a variable that was unset is
  // unset again instead of being left empty.
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved;
  for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value ? value : "", value != nullptr});
  }
  setenv("XDG_DATA_HOME", (tmp_.path() / "share").c_str(), 1);
  setenv("XDG_STATE_HOME", (tmp_.path() / "state").c_str(), 1);
  // Both resolvers run before the environment is restored, and the results are only read after it,
  // so a throwing value() cannot leave the overrides in place for later tests.
  auto data = resolve_app_data_dir();
  auto logs = resolve_app_log_dir();
  for (const Saved& s : saved) {
    if (s.set) {
      setenv(s.name, s.value.c_str(), 1);
    } else {
      unsetenv(s.name);
    }
  }
  EXPECT_EQ(data.value(), tmp_.path() / "share" / "com.orvane.application");
  EXPECT_EQ(logs.value(), tmp_.path() / "state" / "com.orvane.application" / "logs");
  // The resolvers return paths without making them, so the overridden data folder still does not
  // exist.
  EXPECT_FALSE(fs::exists(tmp_.path() / "share"));
}
#endif

}  // namespace
}  // namespace orvane::services
