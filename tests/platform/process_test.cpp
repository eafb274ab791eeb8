// Child processes with real children: arguments and environment as given, output pipes, the exit check,
// forced termination, reaping of dropped children, and run_and_capture.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../support/files.h"
#include "../support/wait.h"
#include "platform/os_error.h"
#include "support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#endif

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::process_gone;
using orvane::testing::read_bytes;
using orvane::testing::wait_until;
using testing::TempDir;

fs::path fake_core() {
  auto self = running_executable_path();
  EXPECT_TRUE(self.has_value());
  return self->parent_path() / "bin" / ("orvane_core" + std::string(executable_suffix()));
}

// A runtime configuration for the fake core's "run".
// Each call writes a file of its own: a child may read its file only after the next one was written.
fs::path core_config(const TempDir& dir, const nlohmann::json& behaviour) {
  static int counter = 0;
  const fs::path path = dir.path() / ("config-" + std::to_string(counter++) + ".json");
  std::ofstream(path, std::ios::binary) << nlohmann::json{{"fake_core", behaviour}}.dump();
  return path;
}

SpawnOptions core_run(const TempDir& dir, const nlohmann::json& behaviour) {
  SpawnOptions options;
  options.program = fake_core();
  options.args = {"run", "--disable-color", "-c", path_text(core_config(dir, behaviour))};
  return options;
}

std::string read_all(PipeReader& pipe) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    auto n = pipe.read(buffer, sizeof buffer);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) return bytes;
    bytes.append(buffer, *n);
  }
}

TEST(ChildProcess, ArgumentsArriveUnchanged) {
  TempDir dir;
  const fs::path record = dir.path() / "args";
  const std::vector<std::string> tricky = {"",          "two words", "quote\"inside", "trailing\\",
                                           "back\\\"q", "\ttab",     "ünïcødé",       "a\\\\b c"};
  SpawnOptions options;
  options.program = testing::child_program();
  options.args = {"record", path_text(record), "7"};
  options.args.insert(options.args.end(), tricky.begin(), tricky.end());
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error().text;
  EXPECT_EQ(child->wait().value_or(-1), 7);
  std::string expected;
  for (const std::string& arg : tricky) expected += arg + '\0';
  EXPECT_EQ(read_bytes(record), expected);
}

TEST(ChildProcess, AddedVariableReplacesInheritedOneAndNothingElseLeaks) {
  TempDir dir;
  const fs::path record = dir.path() / "record.json";
#ifdef _WIN32
  _putenv_s("ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS", "inherited");
#else
  ::setenv("ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS", "inherited", 1);
  // Neither an inheritable descriptor of ours nor the pipes' other ends may reach the child.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
#endif
  SpawnOptions options = core_run(dir, {{"record_to", path_text(record)}, {"exit", 0}});
  options.added_env = {{"ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS", "true"}};
  options.pipe_output = true;
  auto child = ChildProcess::spawn(options);
#ifdef _WIN32
  _putenv_s("ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS", "");
#else
  ::unsetenv("ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS");
  ::close(stray);
#endif
  ASSERT_TRUE(child.has_value()) << child.error().text;
  EXPECT_EQ(child->wait().value_or(-1), 0);
  const auto recorded = nlohmann::json::parse(read_bytes(record), nullptr, false);
  ASSERT_TRUE(recorded.is_object());
  EXPECT_EQ(recorded["env"], "true");
#ifndef _WIN32
  EXPECT_EQ(recorded["fds"], nlohmann::json({0, 1, 2}));
#endif
}

TEST(ChildProcess, MissingProgramIsTheSystemsError) {
  TempDir dir;
  SpawnOptions options;
  options.program = dir.path() / "absent";
  auto child = ChildProcess::spawn(options);
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().text, os_error_text(2));
}

TEST(ChildProcess, PipesCarryBothStreamsToTheirEnd) {
  TempDir dir;
  SpawnOptions options = core_run(
      dir, {{"writes",
             {{{"text", "to out\n"}}, {{"stream", "stderr"}, {"text", "to err"}}, {{"hex", "00ff0d0a"}}}},
            {"exit", 5}});
  options.pipe_output = true;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error().text;
  PipeReader out = *child->take_stdout();
  PipeReader err = *child->take_stderr();
  std::string err_bytes;
  std::thread err_reader([&] { err_bytes = read_all(err); });
  EXPECT_EQ(read_all(out), std::string("to out\n\0\xff\r\n", 11));
  err_reader.join();
  EXPECT_EQ(err_bytes, "to err");
  EXPECT_EQ(child->wait().value_or(-1), 5);
}

TEST(ChildProcess, ExitCheckKillAndKillAfterTheEnd) {
  TempDir dir;
  SpawnOptions options = core_run(dir, nlohmann::json::object());  // runs until killed
  options.pipe_output = true;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error().text;
  EXPECT_EQ(child->try_wait().value_or(true), false);
  ASSERT_TRUE(child->kill().has_value());
  EXPECT_TRUE(wait_until([&] { return child->try_wait().value_or(false); }));
  // The child has ended: another termination counts as done, not as a failure.
  EXPECT_TRUE(child->kill().has_value());
  PipeReader out = *child->take_stdout();
  EXPECT_EQ(read_all(out), "") << "the killed child's pipe ends";
}

TEST(ChildProcess, DroppedChildrenAreReaped) {
  TempDir dir;
  // One that ends by itself and one that is killed; neither record is ever waited on.
  auto ends_spawned = ChildProcess::spawn(core_run(dir, {{"exit", 0}}));
  ASSERT_TRUE(ends_spawned.has_value()) << ends_spawned.error().text;
  std::optional<ChildProcess> ends(std::move(*ends_spawned));
  const uint32_t ends_pid = ends->id();
  auto killed_spawned = ChildProcess::spawn(core_run(dir, nlohmann::json::object()));
  ASSERT_TRUE(killed_spawned.has_value()) << killed_spawned.error().text;
  std::optional<ChildProcess> killed(std::move(*killed_spawned));
  const uint32_t killed_pid = killed->id();
  ASSERT_TRUE(killed->kill().has_value());
  ends.reset();
  killed.reset();
  EXPECT_TRUE(wait_until([&] { return process_gone(ends_pid); })) << "zombie of a child that ended by itself";
  EXPECT_TRUE(wait_until([&] { return process_gone(killed_pid); })) << "zombie of a killed child";
}

// Whether the process no longer runs: gone, or (Linux) a zombie that its new parent hasn't reaped yet.
bool process_ended(uint32_t pid) {
#ifndef _WIN32
  const std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  if (paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z') return true;
#endif
  return process_gone(pid);
}

// Ends the process when the test leaves it behind.
struct KillOnExit {
  uint32_t pid = 0;
  ~KillOnExit() {
    if (pid == 0 || process_ended(pid)) return;
#ifdef _WIN32
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
      TerminateProcess(process, 1);
      CloseHandle(process);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
  }
};

// A program killed outright runs nothing of its own on the way out; a child started to end with it
// must end all the same.
TEST(ChildProcess, EndsWithItsProgramKilledOutright) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "core.pid";
  const SpawnOptions core = core_run(dir, nlohmann::json::object());  // runs until killed
  SpawnOptions options;
  options.program = testing::child_program();
  options.args = {"hold", path_text(pid_file), path_text(core.program)};
  options.args.insert(options.args.end(), core.args.begin(), core.args.end());
  auto program = ChildProcess::spawn(options);
  ASSERT_TRUE(program.has_value()) << program.error().text;
  ASSERT_TRUE(wait_until([&] { return !read_bytes(pid_file).empty(); }));
  KillOnExit core_left{static_cast<uint32_t>(std::stoul(read_bytes(pid_file)))};
  EXPECT_FALSE(process_ended(core_left.pid)) << "the core ended while its program ran";

  ASSERT_TRUE(program->kill().has_value());
  ASSERT_TRUE(program->wait().has_value());
  EXPECT_TRUE(wait_until([&] { return process_ended(core_left.pid); })) << "the core outlived its program";
}

TEST(RunAndCapture, ReadsBothStreamsAndGivesExitCode) {
  TempDir dir;
  // Far more than a pipe holds, on both streams at once.
  const fs::path config = core_config(dir, {{"flood", {{"lines", 50000}}}, {"exit", 3}});
  auto run = run_and_capture(fake_core(), {"run", "--disable-color", "-c", path_text(config)});
  ASSERT_TRUE(run.has_value()) << run.error().text;
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(std::count(run->stdout_bytes.begin(), run->stdout_bytes.end(), '\n'), 50000);
  EXPECT_EQ(std::count(run->stderr_bytes.begin(), run->stderr_bytes.end(), '\n'), 50000);
  EXPECT_EQ(run->stdout_bytes.substr(0, 6), "out 0\n");
  EXPECT_EQ(run->stderr_bytes.substr(0, 6), "err 0\n");
}

TEST(RunAndCapture, ExitCodeIsSigned) {
  const char* name = "ORVANE_FAKE_CORE_EXIT";
#ifdef _WIN32
  _putenv_s(name, "-2");
  const int32_t expected = -2;
#else
  ::setenv(name, "-2", 1);
  const int32_t expected = 254;  // POSIX keeps the low eight bits
#endif
  auto run = run_and_capture(fake_core(), {"version"});
#ifdef _WIN32
  _putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
  ASSERT_TRUE(run.has_value()) << run.error().text;
  EXPECT_EQ(run->exit_code, expected);
  EXPECT_EQ(run->stdout_bytes, "orvane_core version 1.2.3\n");
}

TEST(RunAndCapture, MissingProgramFails) {
  TempDir dir;
  auto run = run_and_capture(dir.path() / "absent", {"version"});
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().text, os_error_text(2));
}

}  // namespace
}  // namespace orvane::platform
