// The request-path lookup over the fixture page: which file each request gets, the debug lines of its
// misses, and the content types.
#include "assets/asset_lookup.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "fixture_files.h"
#include "log/log.h"
#include "orvane_fixture_page.h"

namespace orvane::assets {
namespace {

using testing_support::fixture_bytes;

// Collects the messages of the lookup's debug records while alive, through the application log's page
// output (which the log sends to only once it is open, here in a temporary directory).
class DebugLines {
 public:
  // Opens the application log in the temporary directory before installing the sink, because the
  // log hands records to the page output only while it is open; a failure shows the log's own
  // error text.
  DebugLines() {
    const auto opened = log::open_app_log(dir_.path());
    EXPECT_TRUE(opened.has_value()) << opened.error().text;
    // Keeps only Debug-level lines that carry the marker "][" + log_target + "][DEBUG] " and
    // stores just the text after it; lines of other targets or levels are dropped.
    log::set_page_log_sink([this](std::string_view line, log::Level level) {
      const std::string marker = "][" + std::string(log_target) + "][DEBUG] ";
      const std::size_t at = line.find(marker);
      if (level == log::Level::Debug && at != std::string_view::npos) {
        messages_.emplace_back(line.substr(at + marker.size()));
      }
    });
  }
  // The sink captures this, so it is cleared before messages_ goes; dir_ is destroyed only after
  // this body, so the log is closed while its directory still exists.
  ~DebugLines() {
    log::set_page_log_sink({});
    log::close_app_log();
  }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  orvane::testing::TempDir dir_{"assets-log"};
  std::vector<std::string> messages_;
};

// Builds the exact message of one miss, e.g. miss("/guide", "/guide.html") gives: asset "/guide"
// not found; trying "/guide.html".
std::string miss(std::string_view key, std::string_view next) {
  return "asset \"" + std::string(key) + "\" not found; trying \"" + std::string(next) + "\"";
}

// The three lines of a path that names nothing: KEY, KEY.html, KEY/index.html, then the index.
std::vector<std::string> three_misses(const std::string& key) {
  return {miss(key, key + ".html"), miss(key + ".html", key + "/index.html"),
          miss(key + "/index.html", "/index.html")};
}

// One row: name becomes the test name, request is the raw path given to lookup_asset, served is
// the key expected back, and debug_lines are the expected messages in order, empty for a direct
// hit.
struct LookupCase {
  std::string name;
  std::string request;
  std::string served;
  std::vector<std::string> debug_lines;
};

// Test names carry the row's name; this keeps gtest from dumping the row's bytes as well.
void PrintTo(const LookupCase& row, std::ostream* out) {
  *out << row.request;
}

class RequestLookup : public ::testing::TestWithParam<LookupCase> {};

// The store is built before DebugLines, so only the lookup's own lines are captured; the bytes are
// compared with the file read from disk, and the type with content_type_for of the expected key.
TEST_P(RequestLookup, ServesTheFileAndLogsEachMiss) {
  const LookupCase& c = GetParam();
  const AssetStore store(embedded::orvane_fixture_page());
  const DebugLines lines;
  const auto served = lookup_asset(store, c.request);
  ASSERT_TRUE(served.has_value()) << c.request;
  EXPECT_EQ(served->key, c.served);
  EXPECT_EQ(served->bytes, fixture_bytes(c.served));
  EXPECT_EQ(served->content_type, content_type_for(c.served));
  EXPECT_EQ(lines.messages(), c.debug_lines);
}

// The "/%C3%28" row expects the logged key "/" + fffd + "(": escapes are decoded and the part that
// is not valid UTF-8 is replaced before the key is tried and logged.
const std::string fffd = "\xEF\xBF\xBD";

// The rows show the lookup's rules. Escapes decode in either letter case, while "%zz" and a
// cut-off "%2" stay literal. Backslashes count as slashes. Repeated slashes and "." components
// collapse, but ".." stays, so that row falls back to the index. Only one trailing slash is
// dropped, so "/settings//" tries "/settings/.html" and "/settings/index.html" before ending at
// the index. Control characters are escaped in the log line.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestLookup,
    ::testing::Values(
        LookupCase{"Root", "/", "/index.html", {}}, LookupCase{"EmptyPath", "", "/index.html", {}},
        LookupCase{"IndexItself", "/index.html", "/index.html", {}},
        LookupCase{"File", "/_app/env.js", "/_app/env.js", {}},
        LookupCase{"RouteShell", "/firstRun", "/firstRun.html", {miss("/firstRun", "/firstRun.html")}},
        LookupCase{
            "RouteWithTrailingSlash", "/settings/", "/settings.html", {miss("/settings", "/settings.html")}},
        LookupCase{"NestedRoute",
                   "/settings/update",
                   "/settings/update.html",
                   {miss("/settings/update", "/settings/update.html")}},
        LookupCase{"NestedRouteWithTrailingSlash",
                   "/settings/update/",
                   "/settings/update.html",
                   {miss("/settings/update", "/settings/update.html")}},
        LookupCase{"DirectoryIndex",
                   "/guide",
                   "/guide/index.html",
                   {miss("/guide", "/guide.html"), miss("/guide.html", "/guide/index.html")}},
        LookupCase{"UnknownPath", "/nowhere", "/index.html", three_misses("/nowhere")},
        LookupCase{"UnknownNestedPath", "/a/b/", "/index.html", three_misses("/a/b")},
        LookupCase{"OnlyOneTrailingSlashIsDropped",
                   "/settings//",
                   "/index.html",
                   {miss("/settings", "/settings/.html"), miss("/settings/.html", "/settings/index.html"),
                    miss("/settings/index.html", "/index.html")}},
        LookupCase{"PercentEncodedDot", "/images/logo%2esvg", "/images/logo.svg", {}},
        LookupCase{"PercentEncodedDotUpperCase", "/images/logo%2Esvg", "/images/logo.svg", {}},
        LookupCase{"PercentEncodedSpace", "/images/hand%20wave.svg", "/images/hand wave.svg", {}},
        LookupCase{"PercentEncodedSlash", "/images%2Flogo.svg", "/images/logo.svg", {}},
        LookupCase{"LonePercentStays", "/%zz", "/index.html", three_misses("/%zz")},
        LookupCase{"PercentAtTheEnd", "/a%2", "/index.html", three_misses("/a%2")},
        LookupCase{"Backslash", "/_app\\env.js", "/_app/env.js", {}},
        LookupCase{"PercentEncodedBackslash", "/_app%5Cenv.js", "/_app/env.js", {}},
        LookupCase{"RepeatedSlashes", "//_app//env.js", "/_app/env.js", {}},
        LookupCase{"DotComponents", "/./_app/./env.js", "/_app/env.js", {}},
        LookupCase{"ParentComponentIsNotResolved", "/_app/../index.html", "/index.html",
                   three_misses("/_app/../index.html")},
        LookupCase{"InvalidUtf8BecomesReplacement", "/%C3%28", "/index.html", three_misses("/" + fffd + "(")},
        LookupCase{"ControlCharactersAreEscapedInTheLog", "/%0Aforged", "/index.html",
                   three_misses("/\\x0aforged")}),
    [](const ::testing::TestParamInfo<LookupCase>& row) { return row.param.name; });

// A stream that fails to decode counts as an absent key: "/settings" would hit "/settings.html",
// but with four 0xff bytes in its place the lookup logs all three misses and serves the index.
TEST(RequestLookup, DamagedStreamFallsBackLikeAMissingFile) {
  const AssetStore fixture(embedded::orvane_fixture_page());
  // Copies the fixture's entries so that one stream can be swapped without touching the embedded
  // table.
  std::vector<AssetEntry> entries(fixture.list().begin(), fixture.list().end());
  const std::vector<std::uint8_t> damaged = {0xff, 0xff, 0xff, 0xff};
  for (AssetEntry& e : entries) {
    if (e.key == "/settings.html") e.stream = damaged;
  }
  const AssetStore store(AssetTable{.entries = entries, .script_hashes = {}});
  const DebugLines lines;
  const auto served = lookup_asset(store, "/settings");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, "/index.html");
  EXPECT_EQ(lines.messages(), three_misses("/settings"));
}

// With no "/index.html" in the table, every candidate misses and the fallback has nothing to
// serve, so the lookup answers none.
TEST(RequestLookup, NoIndexMeansNoAnswer) {
  const std::vector<std::uint8_t> stream = {0x06};  // the brotli stream of no bytes
  const std::array entries = {AssetEntry{"/other.html", stream}};
  const AssetStore store(AssetTable{.entries = entries, .script_hashes = {}});
  // Confirms that the one-byte stream decodes to an empty file, so the failures below come from
  // the missing index and not from a broken store.
  ASSERT_EQ(store.get("/other.html"), std::vector<std::uint8_t>{});
  const DebugLines lines;
  EXPECT_FALSE(lookup_asset(store, "/nowhere").has_value());
  EXPECT_EQ(lines.messages(), three_misses("/nowhere"));
  EXPECT_FALSE(lookup_asset(store, "/").has_value());
}

// The type follows the file's extension in either letter case, so ".PNG" still gives image/png; a
// dot in a folder name counts for nothing, and ".tar.gz", a trailing dot and a leading-dot name
// all fall back to application/octet-stream.
TEST(ContentType, FollowsTheExtensionOfTheServedFile) {
  const std::array<std::pair<const char*, const char*>, 17> cases = {{
      {"/index.html", "text/html"},
      {"/_app/immutable/entry/start.CHkaIl40.js", "text/javascript"},
      {"/_app/immutable/assets/0.DSDgwmlD.css", "text/css"},
      {"/_app/immutable/assets/montserrat-latin-400-normal.Sf4eHQyG.woff", "font/woff"},
      {"/_app/immutable/assets/montserrat-latin-400-normal.CIMKXMQI.woff2", "font/woff2"},
      {"/favicon.png", "image/png"},
      {"/icons/32x32.PNG", "image/png"},
      {"/images/logo.svg", "image/svg+xml"},
      {"/_app/version.json", "application/json"},
      {"/icons/icon.ico", "image/x-icon"},
      {"/robots.txt", "text/plain"},
      {"/module.wasm", "application/wasm"},
      {"/no-extension", "application/octet-stream"},
      {"/dotted.dir/no-extension", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
  }};
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

}  // namespace
}  // namespace orvane::assets
