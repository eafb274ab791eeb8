// Whole-file reads and writes, directories and listings on real temporary directories.
#include "platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/files_beneath.h"
#include "platform/os_error.h"
#include "support.h"

#include "platform/process.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Each test gets its own fresh TempDir through dir_, so names resolve inside an empty directory
// and every listing starts with nothing in it.
class FilesTest : public ::testing::Test {
 protected:
  fs::path at(const char* name) const { return dir_.path() / name; }
  // A failed write records a fatal failure inside put itself, but the calling test keeps running
  // after put returns.
  void put(const char* name, std::string_view bytes) const { ASSERT_TRUE(write_file(at(name), bytes)); }

  // Lists dir_ in the order list_directory gives, without sorting. An entry that failed to read
  // shows as "<error>", so it still appears in comparisons instead of vanishing.
  std::vector<std::string> names() const {
    auto listed = list_directory(dir_.path());
    EXPECT_TRUE(listed.has_value());
    std::vector<std::string> out;
    for (const DirEntry& entry : *listed) out.push_back(entry.has_value() ? entry->string() : "<error>");
    return out;
  }

  // The one temporary file that a write of "profile.json" cut short left beside it, which still holds what
  // it held before; empty when there isn't exactly one.
  fs::path left_temporary_file() const {
    // The interrupted write must not have touched its target, which still holds "old".
    EXPECT_EQ(read_file(at("profile.json")), "old");
    // Every name but the target counts, so any leftover at all, not only one that looks temporary,
    // moves the count away from one.
    std::vector<std::string> left = names();
    std::erase(left, "profile.json");
    EXPECT_EQ(left.size(), 1u);
    if (left.size() != 1) return {};
    // The single leftover must also be recognised by is_temporary_file_name.
    EXPECT_TRUE(is_temporary_file_name(left[0])) << left[0];
    return dir_.path() / left[0];
  }

  TempDir dir_;
};

TEST_F(FilesTest, WritesAndReadsBackEveryByte) {
  // The explicit length 11 keeps the embedded NUL, the 0xFF byte, CR LF and the literal's closing
  // NUL. A plain C-string constructor would stop at the first NUL.
  const std::string bytes("binary\0\xFF\r\n", 11);
  ASSERT_TRUE(write_file(at("data"), bytes));
  EXPECT_EQ(read_file(at("data")), bytes);

  // A shorter write truncates what was there; an empty write leaves an empty file.
  ASSERT_TRUE(write_file(at("data"), "ok"));
  EXPECT_EQ(read_file(at("data")), "ok");
  ASSERT_TRUE(write_file(at("data"), ""));
  EXPECT_EQ(read_file(at("data")), "");
}

TEST_F(FilesTest, ReadsAFileLargerThanOneBuffer) {
  // 300000 bytes is meant to be more than one read buffer, so the read has to loop. Every 997th
  // byte is varied; for example, i = 997 gives 997 % 251 = 244. A chunk that was repeated or
  // skipped would therefore change the content.
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>(i % 251);
  ASSERT_TRUE(write_file(at("big"), big));
  EXPECT_EQ(read_file(at("big")), big);
}

TEST_F(FilesTest, AtomicWriteReplacesTheFileAndLeavesNothingElse) {
  put("profile.json", "old content that is longer");
  // The short "new" replaces a longer old content, so any old bytes left past the new end would
  // show in the read.
  ASSERT_TRUE(write_file_atomic(at("profile.json"), "new"));
  EXPECT_EQ(read_file(at("profile.json")), "new");
  ASSERT_TRUE(write_file_atomic(at("fresh.json"), "first"));
  EXPECT_EQ(read_file(at("fresh.json")), "first");
  // Sorting removes the dependence on listing order. A temporary file left by either atomic write
  // would show up as a third name.
  auto listed = names();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"fresh.json", "profile.json"}));
}

TEST_F(FilesTest, AtomicWriteIntoAMissingDirectoryFailsCleanly) {
  // The parent "missing" doesn't exist, so not even the temporary file can be made. The error must
  // carry the " (os error N)" part, and dir_ stays empty.
  const auto written = write_file_atomic(at("missing") / "x.json", "x");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().text.find("(os error "), std::string::npos);
  EXPECT_TRUE(names().empty());
}

#ifndef _WIN32
// st_mode & 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky
// bits, so a result compares exactly with 0600 or 0644.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// owner_only sets the mode only for a file being created. The existing 0644 survives both a plain
// write and an atomic replace, so the replacing file ends up with the old mode.
TEST_F(FilesTest, OwnerOnlyAppliesToNewFilesOnly) {
  ASSERT_TRUE(write_file(at("secret"), "s", /*owner_only=*/true));
  EXPECT_EQ(mode_of(at("secret")), 0600u);

  put("shared", "x");
  ASSERT_EQ(::chmod(at("shared").c_str(), 0644), 0);
  ASSERT_TRUE(write_file(at("shared"), "y", /*owner_only=*/true));
  EXPECT_EQ(mode_of(at("shared")), 0644u);

  ASSERT_TRUE(write_file_atomic(at("fresh"), "s", /*owner_only=*/true));
  EXPECT_EQ(mode_of(at("fresh")), 0600u);
  ASSERT_TRUE(write_file_atomic(at("shared"), "z", /*owner_only=*/true));
  EXPECT_EQ(mode_of(at("shared")), 0644u);
}

// A write killed part way leaves its temporary file; what it holds is for the user's eyes alone, even
// when the file it was to replace is readable by others.
TEST_F(FilesTest, AWriteCutShortLeavesATemporaryFileForTheUserAlone) {
  put("profile.json", "old");
  // The target is made readable by others, so the check below shows the temporary file doesn't
  // take on 0644 before it is finished.
  ASSERT_EQ(::chmod(at("profile.json").c_str(), 0644), 0);
  SpawnOptions options;
  options.program = testing::child_program();
  options.args = {"cut-write", path_text(at("profile.json")), "1000000"};
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error().text;
  // value_or(-1) turns a failed wait into a status that can't match. The expected 128 plus
  // SIGXFSZ, the signal for passing a file size limit, means the child ended by that signal rather
  // than finishing its write.
  EXPECT_EQ(child->wait().value_or(-1), 128 + SIGXFSZ);

  const fs::path left = left_temporary_file();
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(mode_of(left), 0600u);
  // Even with the target at 0644 the leftover must be 0600, and the test expects exactly 4096
  // bytes in it.
  EXPECT_EQ(fs::file_size(left), 4096u);
}

#if defined(__x86_64__)
// A write killed at the last moment, as it is about to rename its temporary file over the target, leaves
// that file for the user alone too: the child runs under ptrace, which stops it at the rename and kills
// it there.
TEST_F(FilesTest, AWriteKilledAtItsRenameLeavesATemporaryFileForTheUserAlone) {
  put("profile.json", "old");
  ASSERT_EQ(::chmod(at("profile.json").c_str(), 0644), 0);
  // The strings are built before fork, so the child itself only calls ptrace, raise, execl and
  // _exit.
  const std::string program = testing::child_program().string();
  const std::string target = at("profile.json").string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child asks to be traced and stops itself, so the parent can set trace options before execl
  // starts the child program's "atomic-write" mode. The child exits with 127 only if execl
  // returns.
  if (pid == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    ::execl(program.c_str(), program.c_str(), "atomic-write", target.c_str(), "new", nullptr);
    ::_exit(127);
  }
  int status = 0;
  // This first wait collects the child's self-sent SIGSTOP.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  // TRACESYSGOOD marks system-call stops as SIGTRAP | 0x80, setting them apart from other traps.
  // EXITKILL kills the child if this process exits, so an ASSERT that returns early doesn't leave
  // the child running.
  ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
  bool entering = false;
  bool at_rename = false;
  // PTRACE_SYSCALL resumes the child until the next system-call entry or exit. These stops
  // alternate, so flipping entering at each one tracks which side the child is on.
  for (;;) {
    ASSERT_EQ(::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that exits or dies before any rename ends the loop with at_rename still false.
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
    entering = !entering;
    user_regs_struct regs{};
    ASSERT_EQ(::ptrace(PTRACE_GETREGS, pid, nullptr, &regs), 0);
    // On x86_64, orig_rax keeps the system-call number even after rax has been overwritten with
    // the return value.
    const auto call = static_cast<long>(regs.orig_rax);
    // Any of the three rename calls counts. It is caught at entry, so the rename hasn't run yet
    // and the child stays stopped there.
    if (entering && (call == SYS_rename || call == SYS_renameat || call == SYS_renameat2)) {
      at_rename = true;
      break;
    }
  }
  // Past this check the child is still stopped at the rename's entry. SIGKILL ends it before the
  // rename runs, and the wait below reaps it.
  ASSERT_TRUE(at_rename) << "the write never reached its rename";
  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  const fs::path left = left_temporary_file();
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(mode_of(left), 0600u);
  // The temporary file already holds all of "new", since only the rename was still to come, yet
  // its mode is still 0600.
  EXPECT_EQ(read_file(left), "new");
}
#endif

TEST_F(FilesTest, AtomicWritesGiveTheFileItsModeOnlyAtTheEnd) {
  ASSERT_TRUE(write_file_atomic(at("owner"), "s", /*owner_only=*/true));
  EXPECT_EQ(mode_of(at("owner")), 0600u);
  // A new file without the flag gets the usual mode under the process's umask.
  const mode_t mask = ::umask(022);
  // The umask was fixed at 022 just above, so the expected 0644 doesn't depend on the runner's
  // umask. The old mask is put back right after this write.
  ASSERT_TRUE(write_file_atomic(at("usual"), "s"));
  ::umask(mask);
  EXPECT_EQ(mode_of(at("usual")), 0644u);
}

TEST_F(FilesTest, NewDirectoriesAreForTheUserAlone) {
  // Setting the parent to 0755 means the new directories' 0700 can't come from inheriting it. The
  // last check shows the existing parent keeps its own mode.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_TRUE(platform::create_directories(at("data") / "logs"));
  EXPECT_EQ(mode_of(at("data")), 0700u);
  EXPECT_EQ(mode_of(at("data") / "logs"), 0700u);
  EXPECT_EQ(mode_of(dir_.path()), 0755u);
}
#endif

TEST_F(FilesTest, TemporaryNamesCarryTheProgramsMarkAndARandomPart) {
  const fs::path first = temporary_path_beside(at("profile.json"));
  const fs::path second = temporary_path_beside(at("profile.json"));
  // Two names for the same target must differ, which needs a random part. Both stay in the
  // target's directory.
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), dir_.path());
  EXPECT_TRUE(first.filename().string().starts_with("profile.json.orvane-tmp-")) << first;
  EXPECT_TRUE(is_temporary_file_name(first.filename())) << first;
}

TEST_F(FilesTest, StaleTemporaryFilesAreRemovedAndNothingElse) {
  // Turns the temporary path beside a target into a path relative to dir_, so put and at can take
  // it, including ones in subfolders.
  const auto temporary_of = [&](const char* target) {
    return fs::relative(temporary_path_beside(at(target)), dir_.path()).string();
  };
  ASSERT_TRUE(platform::create_directories(at("profiles")));
  ASSERT_TRUE(platform::create_directories(at("logs")));
  // Left by interrupted writes of ours, beside their targets.
  const std::vector<std::string> ours = {temporary_of("configuration.dat"),
                                         temporary_of("profiles/abc.json")};
  for (const std::string& name : ours) put(name.c_str(), "{\"secret\": 1}");
  // The user's own, or merely alike, and everything in a folder the program writes no whole files to:
  // kept. The names of the earlier form can't be told from a user's, so they are kept too.
  const std::vector<std::string> kept = {"configuration.dat",
                                         "photo.tmp2024-05",
                                         "configuration.dat.tmp4242-0",
                                         "profiles/abc.json.tmp17-305",
                                         "a.orvane-tmp-0123456789abcde",
                                         "a.orvane-tmp-0123456789abcdef0",
                                         "a.orvane-tmp-0123456789ABCDEF",
                                         "a.orvane-tmp-0123456789abcdeg",
                                         ".orvane-tmp-0123456789abcdef",
                                         "a.orvane-tmp-0123456789abcdef.bak",
                                         "a.orvane_tmp_0123456789abcdef",
                                         "profiles/abc.json",
                                         temporary_of("logs/core-01-01-2026.log"),
                                         temporary_of("profiles/deeper/x.json")};
  ASSERT_TRUE(platform::create_directories(at("profiles/deeper")));
  // Each kept name of the marked form differs from the removed one in a single way: a hex part one
  // digit short or one long, uppercase, a non-hex letter, no name before the mark, a suffix after
  // it, or underscores. The temporaries in logs and profiles/deeper must also stay after the
  // sweeps below.
  for (const std::string& name : kept) put(name.c_str(), "mine");
  const std::string folder = temporary_of("folder");
  // A directory with a temporary-form name must survive the sweep too.
  ASSERT_TRUE(platform::create_directories(at(folder.c_str())));
#ifndef _WIN32
  // A link of that form is neither followed nor removed, and no link leads the sweep to another folder.
  TempDir outside;
  // This file sits in a separate TempDir under a temporary-form name, so a sweep that followed
  // either link would reach something it removes.
  const fs::path target = temporary_path_beside(outside.path() / "target");
  ASSERT_TRUE(write_file(target, "theirs"));
  const std::string link = temporary_of("link");
  // The link itself, in dir_, has the temporary form; the check further down shows it stays as a
  // link.
  fs::create_symlink(target, at(link.c_str()));
  TempDir linked;
  fs::create_directory_symlink(outside.path(), linked.path() / "profiles");
  // linked/profiles is a link to the outside directory. Sweeping it removes nothing, so the sweep
  // doesn't pass through it to the file beside target.
  EXPECT_EQ(remove_stale_temporary_files(linked.path(), "profiles"), 0u);
#endif

  // The root sweep and the "profiles" sweep each remove one of ours, giving 1 + 1 = 2. The link,
  // the directory and every kept name add nothing.
  EXPECT_EQ(remove_stale_temporary_files(dir_.path()) + remove_stale_temporary_files(dir_.path(), "profiles"),
            2u);
  for (const std::string& name : ours) EXPECT_FALSE(fs::exists(at(name.c_str()))) << name;
  for (const std::string& name : kept) EXPECT_EQ(read_file(at(name.c_str())), "mine") << name;
  EXPECT_TRUE(fs::is_directory(at(folder.c_str())));
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(at(link.c_str())));
  EXPECT_EQ(read_file(target), "theirs");
#endif
  // A folder that isn't there holds nothing to remove.
  EXPECT_EQ(remove_stale_temporary_files(at("missing")), 0u);
}

TEST_F(FilesTest, CreatesMissingParentsAndAcceptsAnExistingDirectory) {
  const fs::path deep = dir_.path() / "a" / "b" / "c";
  // All three missing levels are made in one call. Calling again on an existing path, including
  // dir_ itself, still succeeds.
  ASSERT_TRUE(platform::create_directories(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(platform::create_directories(deep));
  EXPECT_TRUE(platform::create_directories(dir_.path()));
  EXPECT_TRUE(file_metadata(deep));
}

TEST_F(FilesTest, ListsEveryEntryButDotsInTheSystemsOrder) {
  // ".json", "b.JSON" and the directory "d.json" show that nothing is filtered by name, case or
  // kind. Five files plus one directory give 6, with "." and ".." left out.
  for (const char* name : {"a.json", "b.JSON", "c.json.json", "notes.txt", ".json"}) put(name, "{}");
  ASSERT_TRUE(platform::create_directories(at("d.json")));

  std::vector<std::string> expected;
  // The expected order comes from std::filesystem's own listing, so the test checks the system's
  // order without assuming any sorting.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    expected.push_back(entry.path().filename().string());
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(names().size(), 6u);
}

TEST_F(FilesTest, ListsAnEmptyDirectoryAsNothing) {
  EXPECT_TRUE(names().empty());
}

TEST_F(FilesTest, MetadataSeesFilesAndDirectories) {
  put("file", "x");
  EXPECT_TRUE(file_metadata(at("file")));
  EXPECT_TRUE(file_metadata(dir_.path()));
}

// Each failing operation answers the system's text for its error, with the platform's own code.
struct FailureCase {
  const char* name;
  // Runs one failing call on the prepared directory and keeps only success or error. posix_code
  // and windows_codes give the codes whose system text must match.
  std::function<Result<void>(const fs::path& dir)> operation;
  int posix_code;
  std::vector<int> windows_codes;  // Wine answers some calls with another code than Windows does
};

// Drops the value but keeps the error, so operations with different result types fit the one
// std::function signature.
template <class T>
Result<void> discard(Result<T> result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// The directory holds a file named "file" and a directory named "dir".
const FailureCase kFailures[] = {
    {"read_missing", [](const fs::path& d) { return discard(read_file(d / "missing")); }, 2, {2}},
    {"read_in_missing_directory",
     [](const fs::path& d) { return discard(read_file(d / "missing" / "x")); },
     2,
     {3}},
    {"read_directory", [](const fs::path& d) { return discard(read_file(d / "dir")); }, 21, {5}},
    {"write_in_missing_directory",
     [](const fs::path& d) { return write_file(d / "missing" / "x", "x"); },
     2,
     {3}},
    {"write_over_directory", [](const fs::path& d) { return write_file(d / "dir", "x"); }, 21, {5}},
    {"metadata_missing", [](const fs::path& d) { return file_metadata(d / "missing"); }, 2, {2}},
    {"list_missing", [](const fs::path& d) { return discard(list_directory(d / "missing")); }, 2, {3}},
    {"list_file", [](const fs::path& d) { return discard(list_directory(d / "file")); }, 20, {267, 123}},
    {"create_where_file_stands",
     [](const fs::path& d) { return platform::create_directories(d / "file"); },
     17,
     {183}},
    {"create_below_file",
     [](const fs::path& d) { return platform::create_directories(d / "file" / "sub"); },
     20,
     {183}},
};

class FileFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FileFailure, AnswersTheSystemsErrorText) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.path() / "file", "x"));
  ASSERT_TRUE(platform::create_directories(dir.path() / "dir"));
  // The directory already holds "file" and "dir", as the operations in kFailures expect.
  const Result<void> result = GetParam().operation(dir.path());
  ASSERT_FALSE(result);
#ifdef _WIN32
  std::vector<std::string> texts;
  // On Windows the text of any listed code is accepted.
  for (const int code : GetParam().windows_codes) texts.push_back(os_error_text(code));
  EXPECT_THAT(texts, ::testing::Contains(result.error().text));
#else
  EXPECT_EQ(result.error().text, os_error_text(GetParam().posix_code));
#endif
}

// Names each instantiated test after its case, so a failure reads as, for example,
// FileFailure/list_file.
INSTANTIATE_TEST_SUITE_P(Operations, FileFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileErrorText, MissingFileReadsAsTheSystemSaysIt) {
  TempDir dir;
  const auto read = read_file(dir.path() / "profile.json");
  ASSERT_FALSE(read);
#ifdef _WIN32
  EXPECT_EQ(read.error().text, os_error_text(2));
#else
  // On POSIX the whole text is pinned: the message, then the code.
  EXPECT_EQ(read.error().text, "No such file or directory (os error 2)");
#endif
}

}  // namespace
}  // namespace orvane::platform
