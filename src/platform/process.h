// Child processes: starting one without a shell, its output pipes, the exit check, forced termination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

// The parent's read end of a pipe that carries a child's standard output or standard error. Owns the
// handle and closes it when dropped.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(std::intptr_t handle) : handle_(handle) {}
  PipeReader(PipeReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  // Reads at most `size` bytes into `buffer`, waiting until some arrive. 0 is the end of the stream: the
  // writing end is closed in every process that held it.
  Result<std::size_t> read(char* buffer, std::size_t size);

  std::intptr_t native_handle() const { return handle_; }

 private:
  std::intptr_t handle_ = -1;  // a file descriptor on POSIX, a HANDLE on Windows
};

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // UTF-8 text, without the program itself
  // Variables added to (or replacing those of) the application's own environment.
  std::vector<std::pair<std::string, std::string>> added_env;
  // Standard output and standard error become pipes whose read ends the parent keeps.
  bool pipe_output = false;
  // Standard input is the null device instead of the application's own.
  bool null_stdin = false;
  // Without pipe_output: standard output and standard error are the null device instead of the
  // application's own.
  bool null_output = false;
  // Windows: the child gets no console window (CREATE_NO_WINDOW). Nothing elsewhere.
  bool no_window = false;
  // The child ends when this program ends, however it ends (killed outright included). Linux: the kernel
  // sends it SIGKILL when the thread that started it ends, so start such a child from a thread that lives
  // as long as the program. Windows: it belongs to a job that the system ends with the
  // program's last handle to it, which nothing but the end of the program closes.
  bool end_with_program = false;
};

// A started child. The record owns the process's handles and the pipes not yet taken; dropping it closes
// them and does not end the process. On POSIX a child that was never waited for is reaped once it ends,
// so no zombie remains whatever the owner does.
class ChildProcess {
 public:
  // Starts the program directly (no shell) with the arguments as given. The child inherits no handle of
  // ours beyond its standard handles. Fails with the system's error text, also when the program can't
  // be executed (missing, not executable). POSIX: our address space is not copied, so the time this takes
  // doesn't grow with the size of the program.
  static Result<ChildProcess> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  std::uint32_t id() const { return pid_; }

  // The read ends of the output pipes, each handed out once; nothing when output wasn't piped.
  std::optional<PipeReader> take_stdout() { return std::exchange(stdout_, std::nullopt); }
  std::optional<PipeReader> take_stderr() { return std::exchange(stderr_, std::nullopt); }

  // Asks without waiting whether the child has ended.
  Result<bool> try_wait();

  // Forced termination (Windows: exit code 1; POSIX: SIGKILL) without waiting for the end. A child that
  // has already ended counts as terminated.
  Result<void> kill();

  // Waits for the end and gives the exit code as a signed 32-bit number (a POSIX child ended by signal N
  // gives 128 + N, as shells report it).
  Result<std::int32_t> wait();

 private:
  ChildProcess() = default;
  void release() noexcept;

  std::uint32_t pid_ = 0;
  std::intptr_t process_ = -1;  // Windows: process HANDLE
  std::intptr_t thread_ = -1;   // Windows: main thread HANDLE
  bool ended_ = false;          // POSIX: already reaped
  std::int32_t exit_code_ = 0;  // valid once ended_
  std::optional<PipeReader> stdout_;
  std::optional<PipeReader> stderr_;
};

struct CapturedRun {
  std::int32_t exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// The platform's suffix for executable files: ".exe" on Windows, nothing elsewhere.
std::string_view executable_suffix();

// Runs the program with the arguments (and the variables added to its environment), standard input the
// null device, both outputs read to their end at the same time, and waits for it without a time limit.
// Fails when it can't be started.
Result<CapturedRun> run_and_capture(const std::filesystem::path& program,
                                    const std::vector<std::string>& args,
                                    const std::vector<std::pair<std::string, std::string>>& added_env = {});

}  // namespace orvane::platform
