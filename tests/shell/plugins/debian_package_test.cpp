// The package checks of the Linux install step, on real .deb files made by dpkg-deb.
#include "shell/plugins/debian_package.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "plugin_test_support.h"

namespace fs = std::filesystem;

namespace orvane::shell::plugins {
namespace {

// The parsed version is dereferenced unchecked, so every text passed here must be a valid semantic
// version.
config::SemanticVersion version(const char* text) {
  return *config::parse_semantic_version(text);
}

// Each test gets its own temporary directory for the packages it builds, and the whole fixture is
// skipped where `dpkg-deb` is absent.
class DebianPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_dpkg_deb()) GTEST_SKIP() << "dpkg-deb is not installed";
  }
  test::TempDir tmp_{"orvane-deb"};
};

TEST_F(DebianPackage, ReadsTheControlFields) {
  // The tilde version is the Debian spelling of a pre-release; the fields read back must match the
  // control file byte for byte.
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
  // Arbitrary bytes under a `.deb` name: the refusal text starts with a fixed prefix followed by
  // what `dpkg-deb` itself reported.
  test::write_bytes(file, "MZ not a package");
  auto fields = read_debian_package(file);
  ASSERT_FALSE(fields);
  EXPECT_TRUE(fields.error().text.starts_with("The update is not a Debian package: dpkg-deb"))
      << fields.error().text;
}

// A semantic pre-release hyphen becomes a tilde, which Debian orders before the plain release:
// `1.0.0~rc.1` sorts below `1.0.0`. Build metadata after `+` is kept as it is.
TEST(DebianVersion, PreReleasesSortBeforeTheRelease) {
  EXPECT_EQ(debian_version(version("0.12.0")), "0.12.0");
  EXPECT_EQ(debian_version(version("1.0.0-rc.1")), "1.0.0~rc.1");
  EXPECT_EQ(debian_version(version("1.0.0-rc.1+b7")), "1.0.0~rc.1+b7");
  EXPECT_EQ(debian_version(version("1.0.0+b7")), "1.0.0+b7");
}

TEST(UpdatePackageCheck, SaysWhatDiffers) {
  // Name, architecture, the release's version and the running version: here the release 0.12.0
  // replaces 0.11.0.
  const ExpectedPackage expected{"orvane", "amd64", version("0.12.0"), version("0.11.0")};
  const std::string refused = "The update was refused: ";
  // An empty text means accepted. A Debian revision such as `0.12.0-1` counts as a different
  // version, not as a match for 0.12.0.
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
    // Success is mapped to an empty text so that both outcomes are checked by one comparison.
    EXPECT_EQ(checked ? "" : checked.error().text, text);
  }

  // A release that is not newer than the running program, even when the package matches it exactly.
  auto same = check_update_package({"orvane", "0.11.0", "amd64"},
                                   {"orvane", "amd64", version("0.11.0"), version("0.11.0")});
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().text, refused + "version 0.11.0 is not newer than the running 0.11.0");
  // The package's tilde version matches the release given in hyphen form, so the comparison is
  // made on the Debian spelling, and the pre-release is still newer than 0.11.0.
  auto pre = check_update_package({"orvane", "1.0.0~rc.1", "amd64"},
                                  {"orvane", "amd64", version("1.0.0-rc.1"), version("0.11.0")});
  EXPECT_TRUE(pre);
}

// The test binary was not installed by any package named `orvane`, so the lookup fails and says
// so.
TEST(PackagedProgram, ATestProgramWasNotInstalledFromThePackage) {
  auto program = packaged_program("orvane");
  ASSERT_FALSE(program);
  EXPECT_NE(program.error().text.find("was not installed from the package \"orvane\""), std::string::npos)
      << program.error().text;
}

// apt weighs the package against what is installed; anything it would have to fetch or remove first is a
// refusal, before dpkg unpacks a thing.
TEST_F(DebianPackage, DependenciesThatThisSystemDoesNotMeetAreRefused) {
  // Simulating the install needs root and `apt-get`; without them the case is skipped rather than
  // failed.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/apt-get"))
    GTEST_SKIP() << "apt's simulation needs root and apt";
  const std::string refused = "The update was refused: its dependencies are not met on this system";
  struct Case {
    const char* name;
    std::string control;   // extra control fields
    std::string expected;  // empty: accepted; else a part of the refusal
  };
  // In `met`, the alternative `dpkg | orvane-test-missing` is satisfied by `dpkg`, so the missing
  // name is harmless. Each refused case expects the offending package in the text; a conflict
  // appears as the removal apt would need.
  const std::vector<Case> cases = {
      {"met", "Depends: libc6 (>= 2.17), dpkg | orvane-test-missing\n", ""},
      {"a missing package", "Depends: libc6, orvane-test-missing (>= 1.0)\n", "orvane-test-missing"},
      {"a newer library", "Depends: libc6 (>= 99)\n", "libc6"},
      {"a conflict", "Conflicts: minisign\n", "remove minisign"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto deb = test::make_deb(tmp_.path(), "orvane-test-deps", "1.0", "all", 100, c.control);
    ASSERT_TRUE(deb);
    auto met = check_package_dependencies(*deb, "orvane-test-deps");
    if (c.expected.empty()) {
      EXPECT_TRUE(met) << met.error().text;
      continue;
    }
    ASSERT_FALSE(met);
    EXPECT_TRUE(met.error().text.starts_with(refused)) << met.error().text;
    EXPECT_NE(met.error().text.find(c.expected), std::string::npos) << met.error().text;
  }
}

// dpkg runs where the program's end can't reach it: a session of its own, output to a file.
TEST_F(DebianPackage, AProgramRunApartHasItsOwnSessionAndWritesToItsFile) {
  const fs::path output = tmp_.path() / "output.log";
  // The script writes to both streams, prints `own-session` only when its session id equals its
  // own process id, lists its open descriptors on one line, and exits with 3.
  auto code = run_apart("/bin/sh",
                        {"-c",
                         "echo out; echo err >&2; "
                         "[ \"$(ps -o sid= -p $$ | tr -d ' ')\" = \"$$\" ] && echo own-session; "
                         "ls /proc/$$/fd | tr '\\n' ' '; exit 3"},
                        output);
  ASSERT_TRUE(code) << code.error().text;
  EXPECT_EQ(*code, 3);
  const std::string text = test::read_bytes(output);
  // Both `out` and `err` appear in order in the one file, so standard output and standard error
  // share it.
  EXPECT_NE(text.find("out\nerr\nown-session\n"), std::string::npos) << text;
  // Only the standard three.
  EXPECT_EQ(text.substr(text.rfind("\n") + 1), "0 1 2 ") << text;

  // A child ended by a signal reports 128 plus the signal number, the shell's convention, so
  // SIGTERM yields 143.
  auto killed = run_apart("/bin/sh", {"-c", "kill -TERM $$"}, output);
  ASSERT_TRUE(killed);
  EXPECT_EQ(*killed, 128 + SIGTERM);
}

}  // namespace
}  // namespace orvane::shell::plugins
