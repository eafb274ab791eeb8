// The process snapshot, checked against this process and a child it starts.
#include "platform/process_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#endif

namespace orvane::platform {
namespace {

using testing::Child;
using testing::own_pid;

const ProcessEntry* find(const std::vector<ProcessEntry>& processes, uint32_t pid) {
  const auto it =
      std::find_if(processes.begin(), processes.end(), [&](const auto& p) { return p.pid == pid; });
  return it == processes.end() ? nullptr : &*it;
}

TEST(ProcessSnapshot, HoldsThisProcessWithItsExecutable) {
  const auto processes = snapshot_processes();
  const ProcessEntry* self = find(processes, own_pid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->name.rfind("platform_tests", 0), 0u) << self->name;
  ASSERT_TRUE(self->exe_path.has_value());
  EXPECT_EQ(*self->exe_path, path_text(running_executable_path().value()));
}

TEST(ProcessSnapshot, HoldsAChildStartedJustBefore) {
  Child child({"linger"});
  ASSERT_NE(child.pid(), 0u);
  const auto processes = snapshot_processes();
  const ProcessEntry* entry = find(processes, child.pid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name.rfind("platform_child", 0), 0u) << entry->name;
  ASSERT_TRUE(entry->exe_path.has_value());
  EXPECT_EQ(*entry->exe_path, path_text(testing::child_program()));
}

TEST(ProcessSnapshot, ListsEachProcessOnceAndNeverIdZero) {
  const auto processes = snapshot_processes();
  std::vector<uint32_t> pids;
  for (const auto& p : processes) pids.push_back(p.pid);
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(std::adjacent_find(pids.begin(), pids.end()), pids.end());
  EXPECT_EQ(find(processes, 0), nullptr);
}

#ifndef _WIN32

// Kernel threads have no executable at all, which counts as a process that can't be opened.
TEST(ProcessSnapshot, KernelThreadsHaveNoPath) {
  const auto processes = snapshot_processes();
  const ProcessEntry* kthreadd = find(processes, 2);
  if (kthreadd == nullptr || kthreadd->name != "kthreadd") {
    GTEST_SKIP() << "no kernel threads are visible in this process namespace";
  }
  EXPECT_FALSE(kthreadd->exe_path.has_value());
}

// The executable of another user's process is withheld: the process is listed with the empty path.
bool other_users_path_is_empty(uint32_t pid) {
  const auto processes = snapshot_processes();
  const ProcessEntry* entry = find(processes, pid);
  return entry != nullptr && entry->exe_path.has_value() && entry->exe_path->empty();
}

TEST(ProcessSnapshot, AnotherUsersExecutableIsAnEmptyPath) {
  if (::geteuid() != 0) {
    // Process 1 belongs to root as a rule, whose executable links an ordinary user may not read.
    struct stat st {};
    if (::stat("/proc/1", &st) != 0 || st.st_uid == ::geteuid()) GTEST_SKIP() << "process 1 is our own";
    EXPECT_TRUE(other_users_path_is_empty(1));
    return;
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\" to look from";
  // A child that gives up root looks at this process, which stays root's.
  const uint32_t parent = own_pid();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
    ::_exit(other_users_path_is_empty(parent) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A copy of sleep running for one test, started from a file or from an open descriptor (fexecve), killed
// and reaped when the test ends.
class Sleeper {
 public:
  explicit Sleeper(const std::filesystem::path& program) : Sleeper(program.native(), -1) {}
  explicit Sleeper(int program_fd) : Sleeper("sleep", program_fd) {}
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  ~Sleeper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  uint32_t pid() const { return pid_ > 0 ? static_cast<uint32_t>(pid_) : 0; }

 private:
  // Returns once the program runs: the close-on-exec pipe reads its end only when the exec succeeded.
  Sleeper(std::string path, int program_fd) {
    std::string seconds = "600";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (program_fd >= 0) {
        ::fexecve(program_fd, argv, environ);
      } else {
        ::execv(path.c_str(), argv);
      }
      const char failed = 1;
      (void)!::write(ready[1], &failed, 1);
      ::_exit(127);
    }
    ::close(ready[1]);
    char failed = 0;
    const bool started = pid > 0 && ::read(ready[0], &failed, 1) == 0;
    ::close(ready[0]);
    pid_ = pid;
    if (!started && pid > 0) {
      ::waitpid(pid, nullptr, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
};

std::filesystem::path sleep_program() {
  return std::filesystem::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep";
}

std::string kernel_name(uint32_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// What happens to the program's file after the start.
enum class Afterwards { kKept, kRemoved, kReplaced };

struct ProgramFileCase {
  const char* label;
  const char* file_name;
  Afterwards afterwards;
  friend void PrintTo(const ProgramFileCase& c, std::ostream* out) { *out << c.file_name; }
};

// Whatever became of the file, the program is listed under its whole file name and the path it was
// started from, without the kernel's " (deleted)"; a file really named so keeps it.
class ProgramFileTest : public ::testing::TestWithParam<ProgramFileCase> {};

TEST_P(ProgramFileTest, NameIsTheWholeFileNameOfThePathStartedFrom) {
  const ProgramFileCase& c = GetParam();
  testing::TempDir dir;
  const std::filesystem::path program = dir.path() / c.file_name;
  std::filesystem::copy_file(sleep_program(), program);
  Sleeper sleeper(program);
  ASSERT_NE(sleeper.pid(), 0u);
  if (c.afterwards == Afterwards::kRemoved) std::filesystem::remove(program);
  if (c.afterwards == Afterwards::kReplaced) {
    std::filesystem::copy_file(sleep_program(), dir.path() / "new");
    std::filesystem::rename(dir.path() / "new", program);
  }
  // The kernel's own name is cut to 15 bytes.
  EXPECT_EQ(kernel_name(sleeper.pid()), std::string(c.file_name).substr(0, 15));

  const auto processes = snapshot_processes();
  const ProcessEntry* entry = find(processes, sleeper.pid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, c.file_name);
  EXPECT_EQ(entry->exe_path, std::optional(program.string()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFileTest,
    ::testing::Values(ProgramFileCase{"long_name", "orvane-long-program-name", Afterwards::kKept},
                      ProgramFileCase{"removed", "orvane-removed-program", Afterwards::kRemoved},
                      ProgramFileCase{"replaced", "orvane-replaced-program", Afterwards::kReplaced},
                      ProgramFileCase{"named_deleted", "orvane-program (deleted)", Afterwards::kKept}),
    [](const auto& row) { return std::string(row.param.label); });

// A program run from an anonymous memory file links to "/memfd:NAME (deleted)", which names no file a
// rule could match: it is listed by the kernel's name with the empty path, like a withheld one.
TEST(ProcessSnapshot, ProgramInMemoryHasTheEmptyPathAndTheKernelsName) {
  const int memory = ::memfd_create("orvane/memory-program", MFD_CLOEXEC);
  ASSERT_GE(memory, 0);
  std::ifstream source(sleep_program(), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(source), {}};
  ASSERT_EQ(::write(memory, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  Sleeper sleeper(memory);
  ::close(memory);
  ASSERT_NE(sleeper.pid(), 0u);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(sleeper.pid()) + "/exe"),
            "/memfd:orvane/memory-program (deleted)");

  const auto processes = snapshot_processes();
  const ProcessEntry* entry = find(processes, sleeper.pid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->exe_path, std::optional<std::string>(""));
  EXPECT_EQ(entry->name, kernel_name(sleeper.pid()));
  EXPECT_FALSE(entry->name.empty());
}

#endif

}  // namespace
}  // namespace orvane::platform
