// Helpers of the platform tests: their temporary directories, the helper child program and process ids.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/process.h"
#include "../support/temp_dir.h"
#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide.h"
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace orvane::platform::testing {

using orvane::testing::own_pid;

// The platform tests' directories have plain names; a test that needs a space in a path makes it itself.
class TempDir : public orvane::testing::TempDir {
 public:
  TempDir() : orvane::testing::TempDir("orvane-platform") {}
};

// The helper program built beside the test executable.
inline std::filesystem::path child_program() {
  auto self = running_executable_path();
  EXPECT_TRUE(self.has_value());
#ifdef _WIN32
  return self->parent_path() / "platform_child.exe";
#else
  return self->parent_path() / "platform_child";
#endif
}

// A running child process, killed and waited for when it goes out of scope.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    const std::filesystem::path program = child_program();
#ifdef _WIN32
    std::wstring line = L"\"" + program.native() + L"\"";
    for (const std::string& arg : args) line += L" " + to_wide(arg);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &info)) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
      pid_ = info.dwProcessId;
    }
#else
    std::vector<std::string> strings{program.native()};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
      pid_ = static_cast<uint32_t>(pid);
    }
#endif
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ == 0) return;
#ifdef _WIN32
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
#else
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid_), &status, 0);
#endif
  }
  // 0 when the child couldn't be started.
  uint32_t pid() const {
    return pid_;
  }

 private:
  uint32_t pid_ = 0;
#ifdef _WIN32
  HANDLE process_ = nullptr;
#endif
};

}  // namespace orvane::platform::testing
