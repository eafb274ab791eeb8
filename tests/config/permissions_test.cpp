// The page's permissions: the grant table, the check made before every page call, and the scopes.
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::config {
namespace {

// Every key has the form "plugin:<module>|<command>". The module is the text between the
// 7-character prefix and the bar, so "plugin:fs|exists" counts toward "fs".
TEST(PermissionTable, Holds148KeysWith168Grants) {
  std::size_t grant_count = 0;
  std::map<std::string, std::size_t> per_module;
  for (const PermissionEntry& entry : allowed_permissions()) {
    ASSERT_TRUE(entry.key.starts_with("plugin:")) << entry.key;
    const std::size_t bar = entry.key.find('|');
    ASSERT_NE(bar, std::string_view::npos) << entry.key;
    ++per_module[std::string(entry.key.substr(7, bar - 7))];
    for (const Grant& grant : entry.grants) {
      ++grant_count;
      // Each grant names only the "main" window, no webviews, and a Local origin.
      ASSERT_EQ(grant.windows.size(), 1u);
      EXPECT_EQ(grant.windows[0], "main");
      EXPECT_TRUE(grant.webviews.empty());
      EXPECT_EQ(grant.origin, Origin::Local);
    }
  }
  EXPECT_EQ(allowed_permissions().size(), 148u);
  EXPECT_EQ(grant_count, 168u);
  // The module counts add up to the 148 keys checked below.
  const std::map<std::string, std::size_t> expected = {
      {"app", 8},       {"event", 4},         {"fs", 26},     {"image", 5},   {"log", 1},
      {"menu", 22},     {"notification", 16}, {"opener", 3},  {"path", 8},    {"process", 2},
      {"resources", 1}, {"tray", 11},         {"updater", 4}, {"webview", 4}, {"window", 33},
  };
  EXPECT_EQ(per_module, expected);
}

TEST(PermissionTable, CommandsNamedBySeveralSetsHaveOneGrantPerSet) {
  // Each key maps to the number of grants it should resolve to. The entries with a count of 1 are
  // controls showing that a key named by one set gets one grant.
  const std::map<std::string_view, std::size_t> several = {
      {"plugin:fs|exists", 4},       {"plugin:fs|mkdir", 3},          {"plugin:fs|read_dir", 3},
      {"plugin:fs|stat", 2},         {"plugin:fs|read_text_file", 2}, {"plugin:updater|check", 2},
      {"plugin:updater|install", 2}, {"plugin:window|show", 1},       {"plugin:opener|open_path", 1},
  };
  for (const auto& [key, count] : several) {
    // The window and the webview are both "main" with a Local origin, which matches every grant in
    // the table.
    EXPECT_EQ(resolve_grants(key, "main", "main", Origin::Local).size(), count) << key;
  }
}

// One row per page call. rejection holds the exact error text expected, and scope_ids is what an
// admitted call must carry.
struct CallCase {
  std::string name;
  std::string command;
  std::string window;
  Origin origin;
  std::optional<std::string> rejection;  // none: admitted
  std::vector<std::uint32_t> scope_ids = {};
};

// Test names carry the row's name; this keeps gtest from dumping the row's bytes as well.
void PrintTo(const CallCase& row, std::ostream* out) {
  *out << row.command;
}

class PageCallCheck : public testing::TestWithParam<CallCase> {};

TEST_P(PageCallCheck, AdmitsOrRejectsWithTheAclText) {
  const CallCase& c = GetParam();
  // The window label is passed as both the window and the webview label.
  const auto permit = check_page_call(c.command, c.window, c.window, c.origin);
  if (c.rejection) {
    ASSERT_FALSE(permit.has_value()) << c.command;
    EXPECT_EQ(permit.error().text, *c.rejection);
  } else {
    ASSERT_TRUE(permit.has_value()) << permit.error().text;
    // Admitted calls are compared on their scope ids as well, so an admitted call with no scope
    // must give an empty list.
    EXPECT_EQ(permit->scope_ids, c.scope_ids);
  }
}

// The exact rejection text for a command that no grant admits.
std::string acl(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// Commands without the "plugin:" prefix pass whatever the window or origin. A plugin command needs
// a grant, a label exactly "main" and a Local origin. Each row's name becomes the test name, so
// names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageCallCheck,
    testing::Values(
        CallCase{"OwnCommandNeedsNoGrant", "start_vpn", "main", Origin::Local, std::nullopt},
        CallCase{"OwnCommandFromElsewhereIsNotChecked", "is_dev", "other", Origin::Remote, std::nullopt},
        CallCase{"WindowShowFromMain", "plugin:window|show", "main", Origin::Local, std::nullopt},
        CallCase{"WindowShowFromAnotherWindow", "plugin:window|show", "settings", Origin::Local,
                 acl("plugin:window|show")},
        CallCase{"LabelIsMatchedWhole", "plugin:window|show", "main2", Origin::Local,
                 acl("plugin:window|show")},
        CallCase{"EmptyLabel", "plugin:window|show", "", Origin::Local, acl("plugin:window|show")},
        CallCase{"RemoteOrigin", "plugin:window|show", "main", Origin::Remote, acl("plugin:window|show")},
        CallCase{"WindowDestroy", "plugin:window|destroy", "main", Origin::Local,
                 acl("plugin:window|destroy")},
        CallCase{"WindowSetResizable", "plugin:window|set_resizable", "main", Origin::Local,
                 acl("plugin:window|set_resizable")},
        CallCase{"WebviewSetter", "plugin:webview|set_webview_size", "main", Origin::Local,
                 acl("plugin:webview|set_webview_size")},
        CallCase{"NoOsCommand", "plugin:os|platform", "main", Origin::Local, acl("plugin:os|platform")},
        CallCase{"CaseMatters", "plugin:window|Show", "main", Origin::Local, acl("plugin:window|Show")},
        CallCase{"NothingAfterThePrefix", "plugin:", "main", Origin::Local, acl("plugin:")},
        CallCase{"OpenPathCarriesItsScope",
                 "plugin:opener|open_path",
                 "main",
                 Origin::Local,
                 std::nullopt,
                 {open_path_scope_id}},
        CallCase{"FsExists", "plugin:fs|exists", "main", Origin::Local, std::nullopt},
        CallCase{"UpdaterCheck", "plugin:updater|check", "main", Origin::Local, std::nullopt},
        CallCase{"ChannelFetchPasses", std::string(channel_fetch_command), "main", Origin::Local,
                 std::nullopt}),
    [](const testing::TestParamInfo<CallCase>& row) { return row.param.name; });

// One row per scope check. A missing scope_id means the check falls back to the module's own
// scope, if it has one.
struct ScopeCase {
  std::string name;
  std::optional<std::uint32_t> scope_id;
  std::string module;
  std::string field;
  std::string value;
  bool allowed;
};

// Test names carry the row's name; this keeps gtest from dumping the row's bytes as well.
void PrintTo(const ScopeCase& row, std::ostream* out) {
  *out << row.value;
}

class ScopeCheck : public testing::TestWithParam<ScopeCase> {};

TEST_P(ScopeCheck, MatchesTheAllowList) {
  const ScopeCase& c = GetParam();
  // scope_lookup finds the scope for the id or module, then scope_allows checks one field's value
  // against it.
  EXPECT_EQ(scope_allows(scope_lookup(c.scope_id, c.module), c.field, c.value), c.allowed) << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScopeCheck,
    testing::Values(
        ScopeCase{"OpenUrlHttps", std::nullopt, "opener", "url", "https://example.org/a/b?c=d", true},
        ScopeCase{"OpenUrlHttp", std::nullopt, "opener", "url", "http://127.0.0.1:8080/", true},
        ScopeCase{"OpenUrlMailto", std::nullopt, "opener", "url", "mailto:someone@example.org", true},
        ScopeCase{"OpenUrlTel", std::nullopt, "opener", "url", "tel:+100", true},
        ScopeCase{"OpenUrlFile", std::nullopt, "opener", "url", "file:///etc/passwd", false},
        ScopeCase{"OpenUrlScript", std::nullopt, "opener", "url", "javascript:alert(1)", false},
        ScopeCase{"OpenUrlSchemeInside", std::nullopt, "opener", "url", "ftp://x/https://y", false},
        ScopeCase{"OpenPathWithItsScope", open_path_scope_id, "opener", "path",
                  "/root/.local/state/com.orvane.application/logs", true},
        ScopeCase{"OpenPathWithoutScope", std::nullopt, "opener", "path", "/root", false},
        ScopeCase{"FsRelativePath", std::nullopt, "fs", "path", "profiles/a.json", true},
        ScopeCase{"FsSingleName", std::nullopt, "fs", "path", "configuration.dat", true},
        ScopeCase{"FsAbsolutePath", std::nullopt, "fs", "path", "/root/x", true},
        ScopeCase{"ModuleWithoutScope", std::nullopt, "window", "path", "x", false}),
    [](const testing::TestParamInfo<ScopeCase>& row) { return row.param.name; });

TEST(GlobMatch, MatchesTheWholeText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "mai", false},
      {"main", "main2", false},
      {"main", "", false},
      {"*", "", true},
      {"m*n", "main", true},
      {"a*b*c", "axbyc", true},
      {"a*b*c", "axbyd", false},
      {"**/*", "a", true},
      {"**/*", "a/b/c", true},
      {"**/*", "/abs/path", true},
      {"**/x", "x", true},
      {"**/x", "a/b/x", true},
      {"**/x", "ax", false},
      {"http://*", "https://a", false},
      // Edges of the patterns' forms.
      {"", "", true},
      {"", "a", false},
      {"a*", "a", true},
      {"*a", "ba", true},
      {"*a", "ab", false},
      {"a**", "a/b", true},
      {"*ab*cd", "xabyabzcd", true},
      {"*ab*cd", "xabyabzc", false},
      {"a*b*c", "abcbc", true},
      {"a?c", "abc", false},
      {"a?c", "a?c", true},
      {"[ab]", "a", false},
      {"**/", "", true},
      {"**/", "a/", true},
      {"**/", "a", false},
      {"**/x", "ab/x", true},
      {"**/**/x", "x", true},
      {"**/**/x", "a/b/x", true},
      // A run of more than two stars before a separator is one star: the separator is then required.
      {"***/x", "a/x", true},
      {"***/x", "ax", false},
      // The star has to give back what "a" took, because "**/" can't take it without a separator.
      {"*a**/b", "aab", true},
      {"*a**/b", "aa/b", true},
      {"*a**/b", "ab/b", true},
      {"*a**/b", "aac", false},
  };
  // Braces are left out, so the expectation alone is the loop body.
  for (const Case& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

// Patterns that make a matcher that tries each star's every length take ages on a long text.
TEST(GlobMatch, ManyStarsOnALongTextStillAnswer) {
  // The text has no 'b', so every placement of the seven stars has to be ruled out before the
  // answer is false. With a final 'b' added it must match.
  const std::string run(20000, 'a');
  EXPECT_FALSE(glob_match("a*a*a*a*a*a*a*b", run));
  EXPECT_TRUE(glob_match("a*a*a*a*a*a*a*b", run + "b"));
  std::string dirs;
  for (int i = 0; i < 2000; ++i) dirs += "a/";
  EXPECT_FALSE(glob_match("**/**/**/**/**/**/**/**/b", dirs + "c"));
  EXPECT_TRUE(glob_match("**/**/**/**/**/**/**/**/b", dirs + "b"));
}

}  // namespace
}  // namespace orvane::config
