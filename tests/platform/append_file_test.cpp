// Append-only files: creation for the user alone, appending to what is there, two handles writing whole
// lines, and the local date.
#include "platform/append_file.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <thread>
#include <utility>

#include "../support/files.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "support.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>
#endif

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

using orvane::testing::read_bytes;

TEST(AppendFile, KeepsExistingContentAndAppends) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "day.log";
  std::ofstream(path, std::ios::binary) << "before\n";
  {
    auto file = AppendFile::open(path);
    ASSERT_TRUE(file.has_value()) << file.error().text;
    ASSERT_TRUE(file->append("one\n").has_value());
    // Another writer between our writes: ours still land at the end.
    std::ofstream(path, std::ios::binary | std::ios::app) << "other\n";
    ASSERT_TRUE(file->append("two\n").has_value());
  }
  EXPECT_EQ(read_bytes(path), "before\none\nother\ntwo\n");
}

TEST(AppendFile, NewFileIsForTheUserAlone) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "new.log";
  ASSERT_TRUE(AppendFile::open(path).has_value());
  ASSERT_TRUE(fs::exists(path));
#ifndef _WIN32
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST(AppendFile, TwoHandlesWriteWholeLinesSideBySide) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "shared.log";
  auto first = AppendFile::open(path);
  auto second = AppendFile::open(path);
  ASSERT_TRUE(first && second);
  const std::string a_line = std::string(3000, 'a') + "\n";
  const std::string b_line = std::string(3000, 'b') + "\n";
  std::thread a([&] {
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(first->append(a_line).has_value());
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(second->append(b_line).has_value());
  a.join();
  const std::string content = read_bytes(path);
  ASSERT_EQ(content.size(), 400 * a_line.size());
  for (size_t at = 0; at < content.size(); at += a_line.size()) {
    const std::string line = content.substr(at, a_line.size());
    ASSERT_TRUE(line == a_line || line == b_line) << "lines mixed at byte " << at;
  }
}

// A last line that a kill or a full disk cut short is ended before the first new line, so the two don't
// join; a file that ends whole, or is empty, gets nothing added.
TEST(AppendFile, ATornLastLineIsEndedBeforeNewLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "new\n"},
      {"whole\n", "whole\nnew\n"},
      {"torn li", "torn li\nnew\n"},
      {"ends in a return\r", "ends in a return\r\nnew\n"},
  };
  testing::TempDir dir;
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    const fs::path path = dir.path() / "day.log";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
    {
      auto file = AppendFile::open(path);
      ASSERT_TRUE(file.has_value()) << file.error().text;
      ASSERT_TRUE(file->append("new\n").has_value());
    }
    EXPECT_EQ(read_bytes(path), after);
  }
}

#ifndef _WIN32
// Beneath its folder: no link is followed, at the name or on the way, and only a regular file is opened; a
// FIFO with no reader is refused at once rather than waited on.
TEST(AppendFile, OpensOnlyARegularFileWithNoLinkOnTheWay) {
  testing::TempDir dir;
  testing::TempDir outside;
  fs::create_directories(dir.path() / "logs");
  std::ofstream(outside.path() / "theirs.log") << "theirs\n";
  fs::create_symlink(outside.path() / "theirs.log", dir.path() / "logs" / "link.log");
  fs::create_directory_symlink(outside.path(), dir.path() / "linked");
  ASSERT_EQ(::mkfifo((dir.path() / "logs" / "fifo.log").c_str(), 0600), 0);
  const std::pair<fs::path, std::string> cases[] = {
      {"logs/link.log", os_error_text(ELOOP)},
      {"linked/theirs.log", os_error_text(ELOOP)},
      {"logs/fifo.log", std::string(kNotRegularFileText)},
      {"../outside.log", os_error_text(EXDEV)},
  };
  for (const auto& [relative, answer] : cases) {
    SCOPED_TRACE(relative.string());
    auto file = AppendFile::open(dir.path(), relative);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().text, answer);
  }
  EXPECT_EQ(read_bytes(outside.path() / "theirs.log"), "theirs\n");
  ASSERT_TRUE(AppendFile::open(dir.path(), "logs/day.log").has_value());
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "logs" / "day.log"));
}
#endif

TEST(AppendFile, DirectoryCantBeOpened) {
  testing::TempDir dir;
  EXPECT_FALSE(AppendFile::open(dir.path()).has_value());
}

TEST(LocalDate, IsTodayInTheLocalZone) {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  const LocalDate today = local_date_today();
  EXPECT_EQ(today.year, local->tm_year + 1900);
  EXPECT_EQ(today.month, local->tm_mon + 1);
  EXPECT_EQ(today.day, local->tm_mday);
}

}  // namespace
}  // namespace orvane::platform
