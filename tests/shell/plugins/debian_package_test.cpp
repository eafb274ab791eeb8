// The package checks of the Linux install step, on real .deb files made by dpkg-deb.
#include "shell/plugins/debian_package.h"

#include <gtest/gtest.h>

#include "plugin_test_support.h"

namespace fs = std::filesystem;

namespace orvane::shell::plugins {
namespace {

config::SemanticVersion version(const char* text) {
  return *config::parse_semantic_version(text);
}

class DebianPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_dpkg_deb()) GTEST_SKIP() << "dpkg-deb is not installed";
  }
  test::TempDir tmp_{"orvane-deb"};
};

TEST_F(DebianPackage, ReadsTheControlFields) {
  auto deb = test::make_deb(tmp_.path(), "orvane", "1.2.3~rc.1", "amd64");
  ASSERT_TRUE(deb);
  auto fields = read_debian_package(*deb);
  ASSERT_TRUE(fields) << fields.error().text;
  EXPECT_EQ(fields->package, "orvane");
  EXPECT_EQ(fields->version, "1.2.3~rc.1");
  EXPECT_EQ(fields->architecture, "amd64");
}

TEST_F(DebianPackage, AFileThatIsNoPackageIsSaidSo) {
  const fs::path file = tmp_.path() / "update.deb";
  test::write_bytes(file, "MZ not a package");
  auto fields = read_debian_package(file);
  ASSERT_FALSE(fields);
  EXPECT_TRUE(fields.error().text.starts_with("The update is not a Debian package: dpkg-deb"))
      << fields.error().text;
}

TEST(DebianVersion, PreReleasesSortBeforeTheRelease) {
  EXPECT_EQ(debian_version(version("0.12.0")), "0.12.0");
  EXPECT_EQ(debian_version(version("1.0.0-rc.1")), "1.0.0~rc.1");
  EXPECT_EQ(debian_version(version("1.0.0-rc.1+b7")), "1.0.0~rc.1+b7");
  EXPECT_EQ(debian_version(version("1.0.0+b7")), "1.0.0+b7");
}

TEST(UpdatePackageCheck, SaysWhatDiffers) {
  const ExpectedPackage expected{"orvane", "amd64", version("0.12.0"), version("0.11.0")};
  const std::string refused = "The update was refused: ";
  const std::vector<std::pair<DebianPackageFields, std::string>> cases = {
      {{"orvane", "0.12.0", "amd64"}, ""},
      {{"orvane-tools", "0.12.0", "amd64"}, refused + "the package is \"orvane-tools\", not \"orvane\""},
      {{"orvane", "0.12.0", "all"}, refused + "the package is for the architecture \"all\", not \"amd64\""},
      {{"orvane", "0.10.0", "amd64"}, refused + "the package's version is 0.10.0, not the release's 0.12.0"},
      {{"orvane", "0.12.0-1", "amd64"},
       refused + "the package's version is 0.12.0-1, not the release's 0.12.0"},
  };
  for (const auto& [fields, text] : cases) {
    auto checked = check_update_package(fields, expected);
    EXPECT_EQ(checked ? "" : checked.error().text, text);
  }

  // A release that is not newer than the running program, even when the package matches it exactly.
  auto same = check_update_package({"orvane", "0.11.0", "amd64"},
                                   {"orvane", "amd64", version("0.11.0"), version("0.11.0")});
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().text, refused + "version 0.11.0 is not newer than the running 0.11.0");
  auto pre = check_update_package({"orvane", "1.0.0~rc.1", "amd64"},
                                  {"orvane", "amd64", version("1.0.0-rc.1"), version("0.11.0")});
  EXPECT_TRUE(pre);
}

TEST(PackagedProgram, ATestProgramWasNotInstalledFromThePackage) {
  auto program = packaged_program("orvane");
  ASSERT_FALSE(program);
  EXPECT_NE(program.error().text.find("was not installed from the package \"orvane\""), std::string::npos)
      << program.error().text;
}

TEST_F(DebianPackage, AFailedInstallationCarriesDpkgsOutput) {
  const fs::path file = tmp_.path() / "update.deb";
  test::write_bytes(file, "not a package");
  auto installed = install_debian_package(file);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().text.starts_with("dpkg could not install the update (exit code "))
      << installed.error().text;
  // dpkg's own words follow the first line.
  const std::string& text = installed.error().text;
  const auto header_end = text.find("):\n");
  ASSERT_NE(header_end, std::string::npos) << text;
  EXPECT_GT(text.size(), header_end + 3) << text;
}

}  // namespace
}  // namespace orvane::shell::plugins
