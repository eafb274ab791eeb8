// Page paths confined to the data directory, against a real directory with real links.
#include "shell/plugins/confined_path.h"

#include <gtest/gtest.h>

#include "plugin_test_support.h"

namespace fs = std::filesystem;

namespace orvane::shell::plugins {
namespace {

// Builds `data/profiles` and `outside` side by side in a temporary directory. It then plants four
// links inside the root: `link_out` leads outside by an absolute target, `link_in` leads back into
// `profiles`, `dangling` names a missing file outside, and `relative_out` leaves through a
// relative target.
class ConfinedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "data" / "profiles");
    fs::create_directories(tmp_.path() / "outside");
    // The root is the canonical form of `data`, so every expected path below compares against its
    // real location. The dereference assumes `canonical_root` succeeds on a directory that was
    // just created.
    root_ = *canonical_root(tmp_.path() / "data");
    fs::create_directory_symlink(tmp_.path() / "outside", root_ / "link_out");
    fs::create_directory_symlink(root_ / "profiles", root_ / "link_in");
    fs::create_symlink(tmp_.path() / "outside" / "missing", root_ / "dangling");
    // A relative target resolves against the link's own directory: `root_/../outside` is the
    // sibling `outside`, so this link escapes although its text names no absolute path.
    fs::create_symlink("../outside", root_ / "relative_out");
  }

  test::TempDir tmp_{"orvane-plugins"};
  fs::path root_;
};

struct PathCase {
  const char* name;
  std::string page_path;
  LastLink last_link;
  const char* expected;  // relative to the root; nullptr: refused
};

class ConfinedPathCases : public ConfinedPathTest, public ::testing::WithParamInterface<PathCase> {};

// A refusal must carry exactly `outside_data_dir_text` of the page path. An accepted path must
// equal the root joined with the expected text. An empty expectation compares to `root_` itself,
// because joining an empty path would add a trailing separator.
TEST_P(ConfinedPathCases, ResolvesInsideOrRefuses) {
  const PathCase& c = GetParam();
  auto resolved = confine_page_path(root_, c.page_path, c.last_link);
  if (c.expected == nullptr) {
    // The streamed message is evaluated only when the assertion fails, that is when a path was
    // wrongly resolved, so dereferencing it there prints the unexpected result.
    ASSERT_FALSE(resolved) << resolved->string();
    EXPECT_EQ(resolved.error().text, outside_data_dir_text(c.page_path));
  } else {
    ASSERT_TRUE(resolved) << resolved.error().text;
    EXPECT_EQ(*resolved, std::string(c.expected).empty() ? root_ : root_ / c.expected);
  }
}

// `parent_that_stays_inside` shows that any `..` component is refused, even when `a/../b` would
// end inside. `through_link_out_kept_last` shows that `Keep` spares only the final component: the
// link in the middle is still followed and leads out.
INSTANTIATE_TEST_SUITE_P(
    Paths, ConfinedPathCases,
    ::testing::Values(PathCase{"plain", "profiles/a.json", LastLink::Follow, "profiles/a.json"},
                      PathCase{"not_yet_existing", "new/deeper/file", LastLink::Follow, "new/deeper/file"},
                      PathCase{"dots_dropped", "./profiles/./a.json", LastLink::Follow, "profiles/a.json"},
                      PathCase{"empty_is_root", "", LastLink::Follow, ""},
                      PathCase{"absolute", "/etc/passwd", LastLink::Follow, nullptr},
                      PathCase{"parent", "../x", LastLink::Follow, nullptr},
                      PathCase{"parent_after_climb", "a/../../x", LastLink::Follow, nullptr},
                      PathCase{"parent_that_stays_inside", "a/../b", LastLink::Follow, nullptr},
                      PathCase{"nul", std::string("a\0b", 3), LastLink::Follow, nullptr},
                      PathCase{"link_inside", "link_in/a.json", LastLink::Follow, "profiles/a.json"},
                      PathCase{"link_out", "link_out", LastLink::Follow, nullptr},
                      PathCase{"through_link_out", "link_out/secret", LastLink::Follow, nullptr},
                      PathCase{"through_link_out_kept_last", "link_out/secret", LastLink::Keep, nullptr},
                      PathCase{"relative_link_out", "relative_out/x", LastLink::Follow, nullptr},
                      PathCase{"dangling_link", "dangling", LastLink::Follow, nullptr},
                      // Acting on a link itself (remove, lstat) never follows it, so it can't leave.
                      PathCase{"link_out_itself", "link_out", LastLink::Keep, "link_out"},
                      PathCase{"dangling_itself", "dangling", LastLink::Keep, "dangling"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// The root is given through a link, yet it canonicalises to the same `root_`, and inner and outer
// links are judged against that real place.
TEST_F(ConfinedPathTest, RootThroughALinkStillConfines) {
  // The data directory itself may sit behind a link (a moved home folder); its real place is the root.
  fs::create_directory_symlink(root_, tmp_.path() / "data_link");
  auto root = canonical_root(tmp_.path() / "data_link");
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, root_);
  EXPECT_TRUE(confine_page_path(*root, "link_in/a.json", LastLink::Follow));
  EXPECT_FALSE(confine_page_path(*root, "link_out/a.json", LastLink::Follow));
}

// Containment is by whole path components, not by string prefix: `/a/data2` begins with the text
// `/a/data` but is not inside it. A parent of the root is outside too.
TEST(IsWithin, ComparesWholeComponents) {
  EXPECT_TRUE(is_within("/a/data", "/a/data"));
  EXPECT_TRUE(is_within("/a/data", "/a/data/x"));
  EXPECT_FALSE(is_within("/a/data", "/a/data2/x"));
  EXPECT_FALSE(is_within("/a/data", "/a"));
}

}  // namespace
}  // namespace orvane::shell::plugins
