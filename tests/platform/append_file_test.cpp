// Append-only files: creation for the user alone, appending to what is there, two handles writing whole
// lines, and the local date.
#include "platform/append_file.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <thread>

#include "../support/files.h"
#include "support.h"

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
