// The page's file access against a real temporary data directory.
#include "shell/plugins/fs_plugin.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "plugin_test_support.h"
#include "shell/plugins/confined_path.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvane::shell::plugins {
namespace {

// `secret` outside the data directory is a sentinel: any escape that overwrote or leaked it would
// show in the tests below.
class FsPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.path() / "data";
    outside_ = tmp_.path() / "outside";
    fs::create_directories(data_);
    fs::create_directories(outside_);
    test::write_bytes(outside_ / "secret", "outside");
  }

  // Synchronous entry point used by most tests; `handle` is exercised separately at the end.
  Result<json> call(std::string_view command, json args) { return plugin_.call(command, args); }

  // The names in a directory, sorted.
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir tmp_{"orvane-plugins"};
  fs::path data_;
  fs::path outside_;
  // The data directory is obtained through a callback on each call. Here it always answers
  // `data_`; one later test removes that directory and another gives a failing resolver.
  FsPlugin plugin_{[this]() -> Result<fs::path> { return data_; }};
};

// The second text is shorter and multibyte (UTF-8 Cyrillic), so any leftover tail of the first
// write would show. `baseDir` is accepted both at the top level and inside `options`.
TEST_F(FsPluginTest, TextRoundTripReplacesAtomically) {
  ASSERT_TRUE(call("write_text_file", {{"path", "configuration.dat"}, {"contents", "first, longer text"}}));
  ASSERT_TRUE(call("write_text_file",
                   {{"path", "configuration.dat"}, {"contents", "второй"}, {"baseDir", "AppData"}}));
  auto read = call("read_text_file", {{"path", "configuration.dat"}, {"options", {{"baseDir", "AppData"}}}});
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, "второй");
  // The temporary file of each write was renamed over the target: nothing else is left.
  EXPECT_EQ(names_in(data_), std::vector<std::string>{"configuration.dat"});
}

TEST_F(FsPluginTest, AppendAndCreateOptions) {
  // Append keeps the old bytes. With `create` false on a missing file, the write fails with the
  // system's text and its error number.
  ASSERT_TRUE(call("write_text_file", {{"path", "a.txt"}, {"contents", "one"}}));
  ASSERT_TRUE(
      call("write_text_file", {{"path", "a.txt"}, {"contents", "two"}, {"options", {{"append", true}}}}));
  EXPECT_EQ(test::read_bytes(data_ / "a.txt"), "onetwo");
  auto refused = call("write_text_file", {{"path", "b.txt"}, {"contents", "x"}, {"create", false}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Failed to write file \"b.txt\": No such file or directory (os error 2)");
}

TEST_F(FsPluginTest, BytesRoundTrip) {
  // The array spans the ends of a byte, 0 to 255. A 256 is refused as not a `u8`, naming the
  // argument and the command.
  const json bytes = json::array({0, 1, 127, 128, 255});
  ASSERT_TRUE(call("write_file", {{"path", "blob"}, {"contents", bytes}}));
  auto read = call("read_file", {{"path", "blob"}});
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes);
  auto bad = call("write_file", {{"path", "blob"}, {"contents", json::array({1, 256})}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text,
            "invalid args `contents` for command `write_file`: invalid type: integer `256`, expected u8");
}

// With the data directory removed, a write recreates it. `exists` on a missing name answers false
// instead of failing.
TEST_F(FsPluginTest, WritesCreateAMissingDataDirectory) {
  fs::remove_all(data_);
  ASSERT_TRUE(call("write_text_file", {{"path", "configuration.dat"}, {"contents", "{}"}}));
  EXPECT_EQ(test::read_bytes(data_ / "configuration.dat"), "{}");
  EXPECT_EQ(*call("exists", {{"path", "profiles"}}), false);
}

struct EscapeCase {
  const char* name;
  const char* command;
  json args;
};

// Adds a directory link and a file link leading to `outside`, plus a dangling link whose target a
// write would create outside.
class FsEscapes : public FsPluginTest, public ::testing::WithParamInterface<EscapeCase> {
 protected:
  void SetUp() override {
    FsPluginTest::SetUp();
    fs::create_directory_symlink(outside_, data_ / "link_out");
    fs::create_symlink(outside_ / "secret", data_ / "secret_link");
    fs::create_symlink(outside_ / "created_through_link", data_ / "dangling");
  }
};

// Each case must be refused with the data-directory text, and afterwards the sentinel is
// unchanged, nothing was created through the dangling link, and `tmp/x` (where `../x` would land)
// does not exist.
TEST_P(FsEscapes, RefusedAndNothingOutsideChanges) {
  const EscapeCase& c = GetParam();
  auto result = call(c.command, c.args);
  ASSERT_FALSE(result) << result->dump();
  EXPECT_NE(result.error().text.find("the page may only use the application data directory"),
            std::string::npos)
      << result.error().text;
  EXPECT_EQ(test::read_bytes(outside_ / "secret"), "outside");
  EXPECT_FALSE(fs::exists(outside_ / "created_through_link"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "x"));
}

// `rename_out` is refused although `a` does not exist, so the path check runs before the system
// call. `stat` follows links and is refused through one; `lstat` on the same link is allowed
// below.
INSTANTIATE_TEST_SUITE_P(
    Paths, FsEscapes,
    ::testing::Values(
        EscapeCase{"read_etc_passwd", "read_text_file", {{"path", "/etc/passwd"}}},
        EscapeCase{"exists_etc_passwd", "exists", {{"path", "/etc/passwd"}}},
        EscapeCase{"write_parent", "write_text_file", {{"path", "../x"}, {"contents", "x"}}},
        EscapeCase{"write_climbing", "write_text_file", {{"path", "a/../../x"}, {"contents", "x"}}},
        EscapeCase{"read_through_dir_link", "read_text_file", {{"path", "link_out/secret"}}},
        EscapeCase{"read_file_link", "read_file", {{"path", "secret_link"}}},
        EscapeCase{
            "overwrite_through_file_link", "write_text_file", {{"path", "secret_link"}, {"contents", "x"}}},
        EscapeCase{
            "create_through_dangling_link", "write_text_file", {{"path", "dangling"}, {"contents", "x"}}},
        EscapeCase{"list_through_link", "read_dir", {{"path", "link_out"}}},
        EscapeCase{"mkdir_through_link", "mkdir", {{"path", "link_out/new"}, {"recursive", true}}},
        EscapeCase{"remove_through_link", "remove", {{"path", "link_out/secret"}}},
        EscapeCase{"rename_out", "rename", {{"oldPath", "a"}, {"newPath", "../x"}}},
        EscapeCase{"copy_from_outside", "copy_file", {{"fromPath", "secret_link"}, {"toPath", "copy"}}},
        EscapeCase{"stat_through_link", "stat", {{"path", "secret_link"}}}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// Removing a file link, or a directory link even recursively, deletes only the link; nothing
// behind it is touched.
TEST_F(FsEscapes, RemovingALinkLeavesItsTarget) {
  ASSERT_TRUE(call("remove", {{"path", "secret_link"}}));
  ASSERT_TRUE(call("remove", {{"path", "link_out"}, {"recursive", true}}));
  EXPECT_FALSE(fs::is_symlink(data_ / "link_out"));
  EXPECT_EQ(test::read_bytes(outside_ / "secret"), "outside");
}

// `lstat` reports the link, not its target, so `isFile` is false even though the target outside is
// a file.
TEST_F(FsEscapes, LstatDescribesTheLinkItself) {
  auto info = call("lstat", {{"path", "secret_link"}});
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ((*info)["isSymlink"], true);
  EXPECT_EQ((*info)["isFile"], false);
}

// The empty path lists the root. Entries are sorted first because directory order is unspecified.
// A link to a file reports only `isSymlink`, so kinds are taken without following links.
TEST_F(FsPluginTest, ReadDirListsEntriesWithTheirKinds) {
  fs::create_directory(data_ / "profiles");
  test::write_bytes(data_ / "configuration.dat", "{}");
  fs::create_symlink("configuration.dat", data_ / "link");
  auto listing = call("read_dir", {{"path", ""}});
  ASSERT_TRUE(listing) << listing.error().text;
  std::vector<json> entries(listing->begin(), listing->end());
  std::sort(entries.begin(), entries.end(),
            [](const json& a, const json& b) { return a["name"] < b["name"]; });
  EXPECT_EQ(json(entries), json::parse(R"([
    {"name": "configuration.dat", "isFile": true, "isDirectory": false, "isSymlink": false},
    {"name": "link", "isFile": false, "isDirectory": false, "isSymlink": true},
    {"name": "profiles", "isFile": false, "isDirectory": true, "isSymlink": false}])"));
}

// Recursive `mkdir` on a present directory succeeds. `exists` below a regular file answers false,
// not an error. A plain `remove` of a non-empty directory fails with the system's text. A
// recursive removal of `.` is refused and the root survives.
TEST_F(FsPluginTest, DirectoriesAndRemoval) {
  ASSERT_TRUE(call("mkdir", {{"path", "profiles/deep"}, {"recursive", true}}));
  ASSERT_TRUE(
      call("mkdir", {{"path", "profiles"}, {"options", {{"recursive", true}}}}));  // present: no error
  test::write_bytes(data_ / "profiles" / "a.json", "{}");
  EXPECT_EQ(*call("exists", {{"path", "profiles/a.json"}}), true);
  EXPECT_EQ(*call("exists", {{"path", "profiles/a.json/below"}}), false);

  auto not_empty = call("remove", {{"path", "profiles"}});
  ASSERT_FALSE(not_empty);
  EXPECT_EQ(not_empty.error().text, "Failed to remove \"profiles\": Directory not empty (os error 39)");
  ASSERT_TRUE(call("remove", {{"path", "profiles/a.json"}}));
  ASSERT_TRUE(call("remove", {{"path", "profiles"}, {"recursive", true}}));
  EXPECT_FALSE(fs::exists(data_ / "profiles"));

  auto whole = call("remove", {{"path", "."}, {"recursive", true}});
  ASSERT_FALSE(whole);
  EXPECT_TRUE(fs::exists(data_));
}

struct ErrorCase {
  const char* name;
  const char* command;
  json args;
  std::string expected;
};

// Adds a `profiles` directory and a file whose two bytes, 0xFF 0xFE, are not valid UTF-8.
class FsErrors : public FsPluginTest, public ::testing::WithParamInterface<ErrorCase> {
 protected:
  void SetUp() override {
    FsPluginTest::SetUp();
    fs::create_directory(data_ / "profiles");
    test::write_bytes(data_ / "binary", std::string("\xff\xfe", 2));
  }
};

// Each failure must match the expected text exactly, including the system's message and error
// number.
TEST_P(FsErrors, AnswerTheSystemsText) {
  auto result = call(GetParam().command, GetParam().args);
  ASSERT_FALSE(result) << result->dump();
  EXPECT_EQ(result.error().text, GetParam().expected);
}

// A `baseDir` other than `AppData` is refused outright. A command the plugin does not know gets
// its own text.
INSTANTIATE_TEST_SUITE_P(
    Cases, FsErrors,
    ::testing::Values(
        ErrorCase{"read_missing",
                  "read_text_file",
                  {{"path", "missing.txt"}},
                  "Failed to read file \"missing.txt\": No such file or directory (os error 2)"},
        ErrorCase{"read_directory",
                  "read_text_file",
                  {{"path", "profiles"}},
                  "Failed to read file \"profiles\": Is a directory (os error 21)"},
        ErrorCase{"read_not_utf8",
                  "read_text_file",
                  {{"path", "binary"}},
                  "Failed to read file \"binary\": stream did not contain valid UTF-8"},
        ErrorCase{"mkdir_present",
                  "mkdir",
                  {{"path", "profiles"}},
                  "Failed to create directory \"profiles\": File exists (os error 17)"},
        ErrorCase{"mkdir_without_parent",
                  "mkdir",
                  {{"path", "a/b"}},
                  "Failed to create directory \"a/b\": No such file or directory (os error 2)"},
        ErrorCase{"list_missing",
                  "read_dir",
                  {{"path", "nothing"}},
                  "Failed to read directory \"nothing\": No such file or directory (os error 2)"},
        ErrorCase{"remove_missing",
                  "remove",
                  {{"path", "nothing"}},
                  "Failed to remove \"nothing\": No such file or directory (os error 2)"},
        ErrorCase{"rename_missing",
                  "rename",
                  {{"oldPath", "nothing"}, {"newPath", "other"}},
                  "Failed to rename \"nothing\" to \"other\": No such file or directory (os error 2)"},
        ErrorCase{"missing_argument", "exists", json::object(),
                  "invalid args `path` for command `exists`: command exists missing required key path"},
        ErrorCase{
            "wrong_type",
            "read_text_file",
            {{"path", 5}},
            "invalid args `path` for command `read_text_file`: invalid type: integer `5`, expected a string"},
        ErrorCase{"other_base_dir",
                  "exists",
                  {{"path", "a"}, {"baseDir", "Home"}},
                  "The page may only use the application data directory (baseDir \"AppData\")"},
        ErrorCase{"unsupported", "open", {{"path", "a"}}, "Command open of fs is not supported"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// After the rename only `b.json` and its copy remain. `stat` reports the five-byte size, the
// kinds, write permission and an integer modification time.
TEST_F(FsPluginTest, RenameCopyAndStat) {
  test::write_bytes(data_ / "a.json", "12345");
  ASSERT_TRUE(call("rename", {{"oldPath", "a.json"}, {"newPath", "b.json"}}));
  ASSERT_TRUE(call("copy_file", {{"fromPath", "b.json"}, {"toPath", "c.json"}}));
  EXPECT_FALSE(fs::exists(data_ / "a.json"));
  EXPECT_EQ(test::read_bytes(data_ / "c.json"), "12345");

  auto info = call("stat", {{"path", "c.json"}});
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ((*info)["isFile"], true);
  EXPECT_EQ((*info)["isDirectory"], false);
  EXPECT_EQ((*info)["size"], 5);
  EXPECT_EQ((*info)["readonly"], false);
  EXPECT_TRUE((*info)["mtime"].is_number_integer());
  // The empty path stats the root itself.
  auto dir = call("stat", {{"path", ""}});
  ASSERT_TRUE(dir);
  EXPECT_EQ((*dir)["isDirectory"], true);
}

// Between the path check and the use, another process swaps a name between a real file (or folder) and a
// link leading outside. Reads and listings never show the outside, and nothing there is made, moved or
// removed.
TEST_F(FsPluginTest, ALinkSwappedInAfterTheCheckLeadsNowhere) {
  // `target` and `sub` are real; `target_alt` and `sub_alt` are links leading outside. `victim`
  // outside must survive every call.
  test::write_bytes(outside_ / "victim", "keep");
  fs::create_directory(data_ / "sub");
  test::write_bytes(data_ / "target", "inside");
  fs::create_symlink(outside_ / "secret", data_ / "target_alt");
  fs::create_directory_symlink(outside_, data_ / "sub_alt");
  std::atomic<bool> stop{false};
  // `RENAME_EXCHANGE` swaps the two names atomically, so at any instant `target` and `sub` are
  // either the real item or a link leading outside.
  std::thread swapper([&] {
    while (!stop) {
      ::renameat2(AT_FDCWD, (data_ / "target").c_str(), AT_FDCWD, (data_ / "target_alt").c_str(),
                  RENAME_EXCHANGE);
      ::renameat2(AT_FDCWD, (data_ / "sub").c_str(), AT_FDCWD, (data_ / "sub_alt").c_str(), RENAME_EXCHANGE);
    }
  });
  int read = 0;
  // The outcome of each call is ignored except for reads and listings; only what happens outside
  // is judged after the loop.
  for (int i = 0; i < 1000; ++i) {
    auto text = call("read_text_file", {{"path", "target"}});
    if (text) {
      // A read that succeeds may only ever return the inside content, never the sentinel.
      EXPECT_EQ(*text, "inside") << "read " << i;
      ++read;
    }
    (void)call("write_text_file", {{"path", "sub/new"}, {"contents", "x"}});
    (void)call("mkdir", {{"path", "sub/dir"}});
    (void)call("rename", {{"oldPath", "sub/victim"}, {"newPath", "stolen"}});
    (void)call("remove", {{"path", "sub/victim"}});
    (void)call("remove", {{"path", "sub/dir"}, {"recursive", true}});
    if (auto listing = call("read_dir", {{"path", "sub"}})) {
      // `secret` exists only outside, so seeing it in a listing would mean the listing went
      // through the swapped link.
      for (const json& entry : *listing) EXPECT_NE(entry["name"], "secret") << "listing " << i;
    }
  }
  stop = true;
  swapper.join();
  // At least one read must have succeeded, or the loop would have tested refusals only.
  EXPECT_GT(read, 0);
  // Outside still holds just its two files with their original contents: nothing was made, moved
  // or removed there.
  EXPECT_EQ(names_in(outside_), (std::vector<std::string>{"secret", "victim"}));
  EXPECT_EQ(test::read_bytes(outside_ / "victim"), "keep");
  EXPECT_EQ(test::read_bytes(outside_ / "secret"), "outside");
}

TEST_F(FsPluginTest, AFifoIsRefusedAtOnce) {
  // Opening a FIFO for reading blocks until a writer appears, so the plugin must refuse it as not
  // a regular file instead of waiting.
  ASSERT_EQ(::mkfifo((data_ / "fifo").c_str(), 0600), 0);
  for (const char* command : {"read_text_file", "read_file"}) {
    auto result = call(command, {{"path", "fifo"}});
    ASSERT_FALSE(result) << command;
    EXPECT_EQ(result.error().text, "Failed to read file \"fifo\": Not a regular file") << command;
  }
  auto copied = call("copy_file", {{"fromPath", "fifo"}, {"toPath", "copy"}});
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().text, "Failed to copy \"fifo\" to \"copy\": Not a regular file");
}

// The completion runs before `handle` returns here, since the outcomes are checked right after. A
// failure carries its error text as the value.
TEST_F(FsPluginTest, HandleAnswersThroughTheCompletion) {
  std::vector<CallOutcome> outcomes;
  plugin_.handle("exists", {{"path", "nothing"}}, [&](CallOutcome outcome) { outcomes.push_back(outcome); });
  plugin_.handle("exists", {{"path", "/etc/passwd"}},
                 [&](CallOutcome outcome) { outcomes.push_back(outcome); });
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].ok);
  EXPECT_EQ(outcomes[0].value, false);
  EXPECT_FALSE(outcomes[1].ok);
  EXPECT_EQ(outcomes[1].value, outside_data_dir_text("/etc/passwd"));
}

// A failing resolver becomes an answer with a fixed prefix, not a thrown error.
TEST_F(FsPluginTest, UnresolvableDataDirectoryIsAnAnswer) {
  FsPlugin plugin(
      []() -> Result<fs::path> { return fail("the home directory of the current user is unknown"); });
  auto result = plugin.call("exists", {{"path", "a"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().text,
      "Failed to resolve the application data directory: the home directory of the current user is unknown");
}

}  // namespace
}  // namespace orvane::shell::plugins
