// Per-user folders, the running executable and the lossy path text.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/files.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(RunningExecutablePath, IsThisTestProgram) {
  const auto self = running_executable_path();
  ASSERT_TRUE(self.has_value()) << self.error().text;
  EXPECT_TRUE(self->is_absolute());
  // The stem drops any extension, so the name of this test binary matches on every platform.
  EXPECT_EQ(self->stem(), "platform_tests");
  EXPECT_TRUE(file_metadata(*self));
}

TEST(PathText, RoundTripsValidText) {
  const std::string text = "\xD0\xBF\xD1\x80\xD0\xBE\xD1\x84\xD0\xB8\xD0\xBB\xD0\xB8/\xF0\x9F\x98\x80.json";
  // Valid UTF-8 with a '/' between two parts must come back byte for byte, and its last part is
  // the file name.
  EXPECT_EQ(path_text(path_from_text(text)), text);
  EXPECT_EQ(path_from_text(text).filename(), path_from_text("\xF0\x9F\x98\x80.json"));
}

TEST(PathText, ReplacesWhatIsNotText) {
#ifdef _WIN32
  // A lone surrogate here, and a 0xFF byte on POSIX, can't be read as text. Each must become the
  // three bytes shown between "a" and "b".
  const fs::path path(std::wstring{L'a', wchar_t(0xD800), L'b'});
#else
  // The literal is split so that "b" isn't taken as another hex digit of the \xFF escape.
  const fs::path path(
      std::string("a\xFF"
                  "b"));
#endif
  EXPECT_EQ(path_text(path),
            "a\xEF\xBF\xBD"
            "b");
}

#ifdef _WIN32

TEST(AppDataFolders, AreTheAccountsKnownFolders) {
  const auto roaming = roaming_app_data_dir();
  const auto local = local_app_data_dir();
  ASSERT_TRUE(roaming.has_value()) << roaming.error().text;
  ASSERT_TRUE(local.has_value()) << local.error().text;
  EXPECT_TRUE(roaming->is_absolute());
  EXPECT_TRUE(local->is_absolute());
  EXPECT_NE(*roaming, *local);
  EXPECT_TRUE(file_metadata(*roaming));
}

#else

// Sets or unsets environment variables for one test and puts them back afterwards.
class ScopedEnv {
 public:
  // Restores in reverse order, so a variable set twice ends with the value saved first, the one
  // from before the test.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const char* name, const std::optional<std::string>& value) {
    // The old value is copied into saved_ before setenv or unsetenv can change it. An empty value
    // unsets the variable.
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string> > > saved_;
};

struct XdgCase {
  const char* name;
  std::optional<std::string> value;  // of the XDG variable
  std::optional<std::string> data;   // expected roaming folder; nothing: the default under HOME
};

// An empty value and a relative value both fall back to the default, just as an unset one does.
const XdgCase kXdgCases[] = {
    {"absolute_value_is_used", "/srv/xdg", "/srv/xdg"},
    {"unset_means_default", std::nullopt, std::nullopt},
    {"empty_means_default", "", std::nullopt},
    {"relative_value_is_ignored", "relative/dir", std::nullopt},
};

class XdgFolders : public ::testing::TestWithParam<XdgCase> {};

TEST_P(XdgFolders, FollowTheBaseDirectoryRules) {
  ScopedEnv env;
  env.set("HOME", "/home/tester");
  // Both variables get the same value, so one expected folder serves both. The defaults differ:
  // .local/share and .local/state under HOME.
  env.set("XDG_DATA_HOME", GetParam().value);
  env.set("XDG_STATE_HOME", GetParam().value);
  EXPECT_EQ(roaming_app_data_dir(), fs::path(GetParam().data.value_or("/home/tester/.local/share")));
  EXPECT_EQ(local_app_data_dir(), fs::path(GetParam().data.value_or("/home/tester/.local/state")));
}

INSTANTIATE_TEST_SUITE_P(Variables, XdgFolders, ::testing::ValuesIn(kXdgCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With HOME unset or empty, the folders come from the user database's home directory for the
// effective user.
TEST(XdgFolders, WithoutHomeTheUserDatabaseNamesIt) {
  const passwd* user = ::getpwuid(::geteuid());
  if (user == nullptr) GTEST_SKIP() << "the current user has no entry in the user database";
  // Read before any variable changes, so the expected home doesn't depend on HOME.
  const fs::path home = user->pw_dir;
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env;
    env.set("HOME", value);
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(roaming_app_data_dir(), home / ".local/share");
    EXPECT_EQ(local_app_data_dir(), home / ".local/state");
  }
}

#endif

}  // namespace
}  // namespace orvane::platform
