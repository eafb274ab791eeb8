// The process snapshot, checked against this process and a child it starts.
#include "platform/process_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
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

#endif

}  // namespace
}  // namespace orvane::platform
