// Child processes on POSIX: posix_spawn with an explicit descriptor table, waitpid, SIGKILL and a reaper.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/os_error.h"

extern char** environ;

namespace orvane::platform {
namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(-1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Pipe ends are close-on-exec from birth: a child started by another thread between pipe2() and our
// spawn can't inherit them, and our own child gets only the ends that the file actions place on 1 and 2.
Result<void> make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return {};
}

std::int32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The application's environment with the added variables; an inherited variable of the same name is
// replaced rather than repeated.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [added_name, value] : added) replaced = replaced || name == added_name;
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [name, value] : added) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Owns the spawn attribute objects for the span of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

PipeReader::~PipeReader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<std::size_t> PipeReader::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  Fd out_read, out_write, err_read, err_write;
  if (options.pipe_output) {
    if (auto made = make_pipe(out_read, out_write); !made) return std::unexpected(made.error());
    if (auto made = make_pipe(err_read, err_write); !made) return std::unexpected(made.error());
  }

  SpawnSetup setup;
  int rc = 0;
  if (options.null_stdin) rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0 && options.pipe_output)
    rc = posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1);
  if (rc == 0 && options.pipe_output)
    rc = posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), 2);
  // Descriptors that other parts of the process opened without close-on-exec (libraries, other threads)
  // must not reach the core either: everything above standard error is closed in the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // The child starts with no blocked signal and every signal at its default action, whatever this
  // thread blocks or the process ignores (an ignored SIGPIPE would survive the exec otherwise).
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return fail(os_error_text(rc));

  std::vector<std::string> argv_texts;
  argv_texts.reserve(options.args.size() + 1);
  argv_texts.push_back(options.program.native());
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_texts = child_environment(options.added_env);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  // glibc's posix_spawn reports a failed exec (missing file, no permission) as its own result, so a core
  // that can't run is an error here rather than a child that exits with 127.
  pid_t pid = 0;
  rc = ::posix_spawn(&pid, options.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return fail(os_error_text(rc));

  ChildProcess child;
  child.pid_ = static_cast<std::uint32_t>(pid);
  if (options.pipe_output) {
    child.stdout_.emplace(out_read.release());
    child.stderr_.emplace(err_read.release());
  }
  // The write ends go out of scope here, so the child holds the only copies and its end is our end of
  // stream.
  return child;
}

ChildProcess::~ChildProcess() {
  release();
}

void ChildProcess::release() noexcept {
  stdout_.reset();
  stderr_.reset();
  const pid_t pid = static_cast<pid_t>(std::exchange(pid_, 0));
  if (pid == 0 || ended_) return;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done != 0) return;  // reaped now, or not ours to reap any more
  // Still running (typically a child that was just sent SIGKILL): nobody will ask about it again, so a
  // detached thread waits for its end. Until then the pid stays ours and can't be reused.
  try {
    std::thread([pid] {
      int reaped_status = 0;
      while (::waitpid(pid, &reaped_status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to be had: the child stays a zombie until the process ends; nothing else can be done.
  }
}

Result<bool> ChildProcess::try_wait() {
  if (ended_) return true;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (done == 0) return false;
    if (done > 0) break;
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
  ended_ = true;
  exit_code_ = exit_code_of(status);
  return true;
}

Result<void> ChildProcess::kill() {
  if (ended_) return {};
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) == 0) return {};
  const Error error = last_os_error();
  // Like a refused termination of an ended process on Windows: when the child turns out to have ended,
  // it counts as terminated.
  if (auto ended = try_wait(); ended && *ended) return {};
  return std::unexpected(error);
}

Result<std::int32_t> ChildProcess::wait() {
  if (ended_) return exit_code_;
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
  ended_ = true;
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

std::string_view executable_suffix() {
  return "";
}

Result<CapturedRun> run_and_capture(const std::filesystem::path& program,
                                    const std::vector<std::string>& args,
                                    const std::vector<std::pair<std::string, std::string>>& added_env) {
  SpawnOptions options;
  options.program = program;
  options.args = args;
  options.added_env = added_env;
  options.pipe_output = true;
  options.null_stdin = true;
  auto child = ChildProcess::spawn(options);
  if (!child) return std::unexpected(child.error());

  PipeReader out = *child->take_stdout();
  PipeReader err = *child->take_stderr();
  CapturedRun run;
  // Both pipes are drained together: a child that fills one pipe while we block on the other would
  // otherwise never end.
  pollfd fds[2] = {{static_cast<int>(out.native_handle()), POLLIN, 0},
                   {static_cast<int>(err.native_handle()), POLLIN, 0}};
  std::string* sinks[2] = {&run.stdout_bytes, &run.stderr_bytes};
  PipeReader* readers[2] = {&out, &err};
  char buffer[8192];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      auto n = readers[i]->read(buffer, sizeof buffer);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
      } else {
        sinks[i]->append(buffer, *n);
      }
    }
  }
  auto code = child->wait();
  if (!code) return std::unexpected(code.error());
  run.exit_code = *code;
  return run;
}

}  // namespace orvane::platform
