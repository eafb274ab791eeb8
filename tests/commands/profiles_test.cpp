// "list_profiles" over a real "profiles" directory.
#include "commands/profiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "../support/data_app.h"
#include "../support/temp_dir.h"
#include "platform/os_error.h"

namespace orvane::commands {
namespace {

namespace fs = std::filesystem;

// The data directory is one level below the root. Only tests that need a "profiles" directory
// create one.
class ProfilesTest : public ::testing::Test {
 protected:
  testing::TempDir root_{"orvane-profiles"};
  fs::path data_ = root_.path() / "com.orvane.application";
  App app_ = testing::app_with_data_dir(data_);
};

TEST_F(ProfilesTest, ListsJsonNamesInListingOrder) {
  const fs::path profiles = data_ / "profiles";
  fs::create_directories(profiles);
  // Only "a.json" and "c.json.json" of these files should be listed. "b.JSON" differs in case,
  // "x.json.txt" and "notes.txt" have other endings, and ".json" is listed with an empty name.
  for (const char* file : {"a.json", "b.JSON", "c.json.json", "notes.txt", ".json", "x.json.txt"}) {
    std::ofstream(profiles / file) << "{}";
  }
  // A directory named "d.json" is listed as "d", so entries are chosen by name and not by type.
  // "e.json" lies one level down and is not listed, so the listing doesn't descend.
  fs::create_directory(profiles / "d.json");
  fs::create_directories(profiles / "nested" / "e.json");

  // The system's listing order decides the order of the answer.
  std::vector<std::string> expected;
  // The expected list is built from the same directory listing, so the test holds whatever order
  // the system returns. "c.json.json" answers "c".
  for (const auto& entry : fs::directory_iterator(profiles)) {
    const std::string name = entry.path().filename().string();
    if (name == "a.json") expected.push_back("a");
    if (name == "c.json.json") expected.push_back("c");
    if (name == ".json") expected.push_back("");
    if (name == "d.json") expected.push_back("d");
  }

  auto names = list_profiles(app_);
  ASSERT_TRUE(names) << names.error().text;
  EXPECT_EQ(*names, expected);
}

TEST_F(ProfilesTest, EmptyDirectoryGivesAnEmptyList) {
  fs::create_directories(data_ / "profiles");
  auto names = list_profiles(app_);
  ASSERT_TRUE(names) << names.error().text;
  EXPECT_TRUE(names->empty());
}

TEST_F(ProfilesTest, UnlistableDirectoryAnswersTheSystemText) {
  struct Case {
    const char* label;
    void (*prepare)(const fs::path& data);
    std::errc posix_error;
  };
  const Case cases[] = {
      {"before the page made \"profiles\"", [](const fs::path&) {}, std::errc::no_such_file_or_directory},
      {"a file named \"profiles\"",
       [](const fs::path& data) {
         fs::create_directories(data);
         std::ofstream(data / "profiles") << "";
       },
       std::errc::not_a_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ignored;
    // Wiping before each case leaves the first case with no data directory at all. list_profiles
    // then fails with no_such_file_or_directory rather than creating "profiles".
    fs::remove_all(data_, ignored);
    c.prepare(data_);
    auto names = list_profiles(app_);
    ASSERT_FALSE(names);
#ifdef _WIN32
    EXPECT_THAT(names.error().text, ::testing::StartsWith("Failed to list profiles: "));
#else
    // The text is the fixed prefix followed by the system's message for that POSIX code.
    EXPECT_EQ(names.error().text,
              "Failed to list profiles: " + platform::os_error_text(static_cast<int>(c.posix_error)));
#endif
  }
}

TEST_F(ProfilesTest, UnresolvableDataDirectoryIsAnError) {
  // When the data directory can't be resolved, its error text comes back unchanged, without the
  // "Failed to list profiles" prefix.
  app_.resolve_app_data_dir = []() -> Result<fs::path> { return fail("no roaming folder"); };
  EXPECT_EQ(list_profiles(app_).error().text, "no roaming folder");
}

}  // namespace
}  // namespace orvane::commands
