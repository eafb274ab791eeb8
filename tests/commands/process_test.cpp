// "list_processes": the skip and deduplication rules over a given table, the compact JSON of one entry,
// and the real process table compared with /proc while test children run.
#include "commands/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "../support/temp_dir.h"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace orvane::commands {
namespace {

namespace fs = std::filesystem;
using platform::ProcessEntry;

std::string serialize_all(const std::vector<ProcessInfo>& infos) {
  std::string out;
  for (const ProcessInfo& info : infos) out += serialize_process_info(info) + "\n";
  return out;
}

TEST(ProcessInfos, SkipsAndDeduplicatesInTableOrder) {
  const std::vector<ProcessEntry> table = {
      {4, "System", "/usr/bin/System"},       // the name "System" is skipped whatever its path
      {5, "system", "/usr/bin/system"},       // another case is an ordinary name
      {6, "kthreadd", std::nullopt},          // no executable path
      {7, "sleep", "/usr/bin/sleep"},         //
      {8, "sleep", "/usr/bin/sleep"},         // a second instance
      {9, "sleep-copy", "/tmp/other/sleep"},  // the same file name elsewhere
      {10, "Sleep", "/opt/Sleep"},            // file names differing in case are different
      {13, "", ""},                           // no name to show: left out, and takes no place
      {11, "protected", ""},                  // opened for limited query only: empty path
      {12, "protected2", ""},                 //
  };
  EXPECT_EQ(serialize_all(process_infos(table)),
            "{\"pid\":5,\"name\":\"system\",\"exe\":\"system\"}\n"
            "{\"pid\":7,\"name\":\"sleep\",\"exe\":\"sleep\"}\n"
            "{\"pid\":10,\"name\":\"Sleep\",\"exe\":\"Sleep\"}\n"
            "{\"pid\":11,\"name\":\"protected\",\"exe\":\"\"}\n");
}

TEST(ProcessInfos, EmptyTableGivesNoEntries) {
  EXPECT_TRUE(process_infos({}).empty());
}

TEST(SerializeProcessInfo, CompactWithStandardEscapes) {
  struct Case {
    ProcessInfo info;
    std::string expected;
  };
  const Case cases[] = {
      {{0, "", ""}, R"({"pid":0,"name":"","exe":""})"},
      {{4294967295u, "a\"b\\c", "x/y"}, R"({"pid":4294967295,"name":"a\"b\\c","exe":"x/y"})"},
      {{1, "tab\there\nnl\r\b\f", "\x01\x1f\x7f"},
       "{\"pid\":1,\"name\":\"tab\\there\\nnl\\r\\b\\f\",\"exe\":\"\\u0001\\u001f\x7f\"}"},
      {{2, "\xd0\xbf\xd1\x80\xd0\xbe\xd1\x86\xd0\xb5\xd1\x81\xd1\x81", "\xe2\x82\xac.exe"},
       "{\"pid\":2,\"name\":\"\xd0\xbf\xd1\x80\xd0\xbe\xd1\x86\xd0\xb5\xd1\x81\xd1\x81\",\"exe\":"
       "\"\xe2\x82\xac.exe\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(serialize_process_info(c.info), c.expected);
  }
}

#ifndef _WIN32
// Child processes started for one test and killed (and reaped) when it ends.
class Children {
 public:
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children() {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // glibc's posix_spawn returns only after the child has executed the program, so the process table
  // already shows the program when this returns.
  bool start(const fs::path& program) {
    std::string path = program.string();
    std::string seconds = "600";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    pids_.push_back(pid);
    return true;
  }

 private:
  std::vector<pid_t> pids_;
};

// "?" where the link can't be read, or names a removed file (the platform tests cover those).
std::string proc_link_file_name(uint32_t pid) {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error || exe.string().ends_with(" (deleted)")) return "?";
  return exe.filename().string();
}

class ProcessTableTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"orvane-process"};
};

TEST_F(ProcessTableTest, MatchesProcWithOneEntryPerProgram) {
  const fs::path sleep_path = fs::exists("/bin/sleep") ? fs::path("/bin/sleep") : fs::path("/usr/bin/sleep");
  // Copies of sleep whose process names are "System" (skipped) and "system" (listed).
  fs::copy_file(sleep_path, dir_.path() / "System");
  fs::copy_file(sleep_path, dir_.path() / "system");
  {
    Children children;
    ASSERT_TRUE(children.start(sleep_path));
    ASSERT_TRUE(children.start(sleep_path));
    ASSERT_TRUE(children.start(dir_.path() / "System"));
    ASSERT_TRUE(children.start(dir_.path() / "system"));

    const std::vector<ProcessInfo> infos = list_processes();
    std::multiset<std::string> exes;
    for (const ProcessInfo& info : infos) {
      SCOPED_TRACE(serialize_process_info(info));
      exes.insert(info.exe);
      EXPECT_NE(info.name, "System");
      // Checked against /proc while the process is still there to be asked.
      const std::string linked = proc_link_file_name(info.pid);
      if (linked != "?") {
        EXPECT_EQ(info.exe, linked);
      }
    }
    EXPECT_EQ(exes.count("sleep"), 1u);
    EXPECT_EQ(exes.count("system"), 1u);
    EXPECT_EQ(exes.count("System"), 0u);
    EXPECT_EQ(exes.count(fs::read_symlink("/proc/self/exe").filename().string()), 1u);
    EXPECT_EQ(std::set<std::string>(exes.begin(), exes.end()).size(), exes.size()) << "duplicate exe";
  }
}

// The kernel's name of this program is "orvane-long-pro"; a rule needs the whole file name.
TEST_F(ProcessTableTest, ProgramWithALongNameIsListedByItsWholeFileName) {
  const fs::path sleep_path = fs::exists("/bin/sleep") ? fs::path("/bin/sleep") : fs::path("/usr/bin/sleep");
  const fs::path program = dir_.path() / "orvane-long-program-name";
  fs::copy_file(sleep_path, program);
  Children children;
  ASSERT_TRUE(children.start(program));
  std::vector<std::string> names;
  for (const ProcessInfo& info : list_processes()) {
    if (info.exe == program.filename()) names.push_back(info.name);
  }
  EXPECT_THAT(names, ::testing::ElementsAre("orvane-long-program-name"));
}
#endif

}  // namespace
}  // namespace orvane::commands
