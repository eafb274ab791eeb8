// Files opened beneath a directory: nothing above it is reached, no link is followed, only regular files
// are read, and a link swapped in while opens run never leads one outside.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "../support/files.h"
#include "../support/small_tmpfs.h"
#include "platform/files.h"
#include "platform/files_beneath.h"
#include "platform/os_error.h"
#include "support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/posix/open_beneath.h"
#endif

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_bytes;
using orvane::testing::write_bytes;
using testing::TempDir;

class Beneath : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data_ / "profiles");
    fs::create_directories(outside_);
    write_bytes(data_ / "inside.txt", "inside");
    write_bytes(outside_ / "secret", "outside");
  }

  // The names in the outside folder: only "secret" unless something was made there.
  std::vector<std::string> outside_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  fs::path outside_ = tmp_.path() / "outside";
};

TEST_F(Beneath, ReadsAndWritesFilesBelowTheDirectory) {
  ASSERT_TRUE(write_file_atomic_beneath(data_, "profiles/a.json", "{}"));
  EXPECT_EQ(read_file_beneath(data_, "profiles/a.json"), "{}");
  EXPECT_EQ(read_file_beneath(data_, "./profiles//a.json"), "{}");
  EXPECT_EQ(read_file_beneath(data_, "inside.txt"), "inside");
  // The write replaced the file whole: no temporary file is left beside it.
  EXPECT_EQ(fs::directory_iterator(data_ / "profiles")->path().filename(), "a.json");
}

TEST_F(Beneath, PathsThatLeaveTheDirectoryReachNothing) {
  for (const fs::path& relative :
       {fs::path("../outside/secret"), fs::path("profiles/../../outside/secret"), outside_ / "secret"}) {
    SCOPED_TRACE(relative.string());
    auto read = read_file_beneath(data_, relative);
    ASSERT_FALSE(read) << *read;
    EXPECT_FALSE(write_file_atomic_beneath(data_, relative, "x"));
#ifndef _WIN32
    EXPECT_EQ(read.error().text, os_error_text(EXDEV));
#endif
  }
  EXPECT_EQ(read_bytes(outside_ / "secret"), "outside");
  EXPECT_EQ(outside_names(), std::vector<std::string>{"secret"});
}

// A file is no folder to list, in the same words on every system: on Windows the standard library reports
// such failures as errno values, which are no Win32 codes (20 would read "Bad unit").
TEST_F(Beneath, ListingAFileSaysItIsNoFolder) {
  auto listed = list_directory_beneath(data_, "inside.txt");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text,
            std::generic_category().message(ENOTDIR) + " (os error " + std::to_string(ENOTDIR) + ")");
}

#ifdef _WIN32
// A file still open elsewhere may only be pending deletion, listed until it is closed: the removal of its
// tree answers all the same, and takes the rest once the file is closed.
TEST_F(Beneath, RemovingATreeWithAFileHeldOpenAnswers) {
  ASSERT_TRUE(create_directory_beneath(data_, "logs/inner", true));
  const fs::path held_path = data_ / "logs" / "inner" / "core.log";
  write_bytes(held_path, "x");
  write_bytes(data_ / "logs" / "other.log", "y");
  HANDLE held =
      CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto first = remove_beneath(data_, "logs", true);
  EXPECT_FALSE(fs::exists(data_ / "logs" / "other.log"));
  CloseHandle(held);
  if (!first) {
    EXPECT_EQ(first.error().text, os_error_text(ERROR_DIR_NOT_EMPTY));
    ASSERT_TRUE(remove_beneath(data_, "logs", true));
  }
  EXPECT_FALSE(fs::exists(data_ / "logs"));
  EXPECT_TRUE(fs::exists(data_ / "inside.txt"));
}
#endif

#ifndef _WIN32

TEST_F(Beneath, NoLinkIsFollowed) {
  fs::create_symlink(outside_ / "secret", data_ / "secret_link");
  fs::create_directory_symlink(outside_, data_ / "out");
  fs::create_symlink("inside.txt", data_ / "alias");
  const std::string loop = os_error_text(ELOOP);
  // A link leading out, through a folder or as the file itself, and even one that stays inside.
  for (const char* relative : {"secret_link", "out/secret", "alias"}) {
    auto read = read_file_beneath(data_, relative);
    ASSERT_FALSE(read) << relative << ": " << *read;
    EXPECT_EQ(read.error().text, loop) << relative;
  }
  auto through_folder = write_file_atomic_beneath(data_, "out/new", "x");
  ASSERT_FALSE(through_folder);
  EXPECT_EQ(through_folder.error().text, loop);
  // A write at a link's own name replaces the link; its target is left alone.
  ASSERT_TRUE(write_file_atomic_beneath(data_, "secret_link", "mine"));
  EXPECT_FALSE(fs::is_symlink(data_ / "secret_link"));
  EXPECT_EQ(read_bytes(data_ / "secret_link"), "mine");
  EXPECT_EQ(read_bytes(outside_ / "secret"), "outside");
  EXPECT_EQ(outside_names(), std::vector<std::string>{"secret"});
}

TEST_F(Beneath, FoldersAreMadeRemovedAndRenamedWithoutFollowingLinks) {
  fs::create_directory_symlink(outside_, data_ / "out");
  const std::string loop = os_error_text(ELOOP);
  auto through_link = create_directory_beneath(data_, "out/new", true);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().text, loop);
  ASSERT_TRUE(create_directory_beneath(data_, "a/b/c", true));
  ASSERT_TRUE(create_directory_beneath(data_, "a/b", true));  // present: no error
  auto present = create_directory_beneath(data_, "a/b", false);
  ASSERT_FALSE(present);
  EXPECT_EQ(present.error().text, os_error_text(EEXIST));
  EXPECT_EQ(fs::status(data_ / "a" / "b").permissions(), fs::perms::owner_all);

  // A tree holding a link to the outside folder: the link goes, what it points to stays.
  fs::create_directory_symlink(outside_, data_ / "a" / "b" / "c" / "out");
  write_bytes(data_ / "a" / "b" / "file", "x");
  auto not_empty = remove_beneath(data_, "a", false);
  ASSERT_FALSE(not_empty);
  EXPECT_EQ(not_empty.error().text, os_error_text(ENOTEMPTY));
  auto inside_link = remove_beneath(data_, "out/secret", false);
  ASSERT_FALSE(inside_link);
  EXPECT_EQ(inside_link.error().text, loop);
  ASSERT_TRUE(rename_beneath(data_, "a", "renamed"));
  ASSERT_FALSE(rename_beneath(data_, "out/secret", "stolen"));
  ASSERT_TRUE(remove_beneath(data_, "renamed", true));
  ASSERT_TRUE(remove_beneath(data_, "out", false));
  EXPECT_FALSE(fs::exists(data_ / "renamed"));
  EXPECT_FALSE(fs::is_symlink(data_ / "out"));
  EXPECT_EQ(outside_names(), std::vector<std::string>{"secret"});
  EXPECT_EQ(read_bytes(outside_ / "secret"), "outside");
}

TEST_F(Beneath, OnlyRegularFilesAreRead) {
  ASSERT_EQ(::mkfifo((data_ / "fifo").c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  // A FIFO with no writer would block a plain open or read until one came.
  for (auto read : {read_file_beneath(data_, "fifo"), read_file(data_ / "fifo")}) {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, kNotRegularFileText);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  auto folder = read_file_beneath(data_, "profiles");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, os_error_text(EISDIR));
}

TEST_F(Beneath, WriteKeepsTheModeOfTheFileItReplaces) {
  write_bytes(data_ / "profiles" / "a.json", "old");
  ASSERT_EQ(::chmod((data_ / "profiles" / "a.json").c_str(), 0640), 0);
  ASSERT_TRUE(write_file_atomic_beneath(data_, "profiles/a.json", "new"));
  struct stat st {};
  ASSERT_EQ(::stat((data_ / "profiles" / "a.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_bytes(data_ / "profiles" / "a.json"), "new");
}

// A tree far deeper than any path may be long (the page can build one: each rename of a deep folder under
// the deepest one doubles the depth), with a file and a link at its bottom, is removed whole, and the
// link's target outside stays.
TEST_F(Beneath, RemovesATreeDeeperThanTheStackCouldFollow) {
  constexpr int depth = 40000;
  // On a tmpfs where one can be mounted: on a disk that discards each freed block, 40,000 folder removals
  // take minutes.
  const orvane::testing::SmallTmpfs memory(data_ / "deep", 1024);
  fs::create_directories(data_ / "deep");
  int fd = ::open((data_ / "deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << "level " << i;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0) << "level " << i;
    ::close(fd);
    fd = next;
    // A few side folders on the way, so the walk comes back down after it climbed.
    if (i % 10000 == 0) {
      ASSERT_EQ(::mkdirat(fd, "side", 0700), 0);
    }
  }
  const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::close(file);
  ASSERT_EQ(::symlinkat(outside_.c_str(), fd, "out"), 0);
  ::close(fd);

  ASSERT_TRUE(remove_beneath(data_, "deep/d", true));
  EXPECT_TRUE(fs::is_empty(data_ / "deep"));
  EXPECT_EQ(outside_names(), std::vector<std::string>{"secret"});
}

// Both ways of resolving, each against a folder whose entries are swapped between a real file or folder and
// a link leading outside, as fast as the system allows, while opens run.
class BeneathRace : public Beneath, public ::testing::WithParamInterface<posix::Resolution> {};

TEST_P(BeneathRace, ASwappedLinkNeverLeadsOutside) {
  fs::create_directory(data_ / "sub");
  write_bytes(data_ / "target", "inside");
  fs::create_symlink(outside_ / "secret", data_ / "target_alt");
  fs::create_directory_symlink(outside_, data_ / "sub_alt");

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      // Each exchange is one atomic step: the name is always either the real entry or the link.
      ::renameat2(AT_FDCWD, (data_ / "target").c_str(), AT_FDCWD, (data_ / "target_alt").c_str(),
                  RENAME_EXCHANGE);
      ::renameat2(AT_FDCWD, (data_ / "sub").c_str(), AT_FDCWD, (data_ / "sub_alt").c_str(), RENAME_EXCHANGE);
      ++swaps;
    }
  });

  const int dir_fd = ::open(data_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  int reads = 0;
  int creates = 0;
  for (int i = 0; i < 3000; ++i) {
    const int fd = posix::open_beneath(dir_fd, "target", O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0, GetParam());
    if (fd >= 0) {
      char buffer[16] = {};
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      ::close(fd);
      EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "inside") << "open " << i;
      ++reads;
    } else {
      EXPECT_EQ(errno, ELOOP) << "open " << i;
    }
    const std::string name = "sub/new-" + std::to_string(i);
    const int created =
        posix::open_beneath(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600, GetParam());
    if (created >= 0) {
      ::close(created);
      ++creates;
    }
  }
  stop = true;
  swapper.join();
  ::close(dir_fd);

  EXPECT_EQ(outside_names(), std::vector<std::string>{"secret"});
  EXPECT_EQ(read_bytes(outside_ / "secret"), "outside");
  // The race ran both ways: some opens met the file, and the links were swapped in meanwhile.
  EXPECT_GT(reads, 0);
  EXPECT_GT(creates, 0);
  EXPECT_GT(swaps.load(), 10);
}

INSTANTIATE_TEST_SUITE_P(Resolution, BeneathRace,
                         ::testing::Values(posix::Resolution::Kernel, posix::Resolution::Walk),
                         [](const auto& row) {
                           return row.param == posix::Resolution::Kernel ? "Kernel" : "Walk";
                         });

#endif

}  // namespace
}  // namespace orvane::platform
