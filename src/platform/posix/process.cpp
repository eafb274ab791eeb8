// Child processes on POSIX: a clone that shares our memory until it execs, with an explicit descriptor
// table and the parent-death signal; waitpid, SIGKILL and a reaper.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/capture_outputs.h"
#include "platform/os_error.h"
#include "platform/posix/owned_fd.h"

extern char** environ;

namespace orvane::platform {
namespace {

using posix::OwnedFd;

// Pipe ends are close-on-exec from birth: a child started by another thread between pipe2() and our
// spawn can't inherit them, and our own child gets only the ends that the file actions place on 1 and 2.
Result<void> make_pipe(OwnedFd& read_end, OwnedFd& write_end) {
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

// The descriptor moved to a number above the standard ones (when our own standard handles are closed, a
// new descriptor can be 0, 1 or 2, which the child's set-up would overwrite), still close-on-exec.
Result<void> lift_above_standard(OwnedFd& fd) {
  if (fd.get() < 0 || fd.get() > 2) return {};
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return std::unexpected(last_os_error());
  fd.reset(lifted);
  return {};
}

// Everything the child does between its start and the exec, prepared by the parent. The child runs in our
// own memory, on a stack of its own, while the thread that started it waits: it may only make
// async-signal-safe calls and must leave our memory as it found it, so nothing here allocates or writes
// anything but its own stack (and errno, which is the waiting thread's).
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  int stdin_fd;   // -1: keep the application's own
  int stdout_fd;  // -1: keep the application's own
  int stderr_fd;
  int report_fd;  // close-on-exec; gets the errno of a failed step, so the parent can answer it
  pid_t parent;
  bool end_with_program;
  int fd_limit;  // where closing stops when close_range is missing
};

// The child's frames are left behind at the exec, on a stack that is then unmapped: under AddressSanitizer
// their markings in the shared shadow memory would stay and later be taken for faults in whatever is
// mapped there next. So the child's own code isn't instrumented.
#define CHILD_CODE __attribute__((no_sanitize_address))

[[noreturn]] CHILD_CODE void fail_in_child(const ChildSetup& setup) {
  const int error = errno;
  (void)!::write(setup.report_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] CHILD_CODE void run_child(const ChildSetup& setup) {
  // Every signal at its default action, so that no handler of ours runs in the child, where it would
  // work on our memory (an ignored SIGPIPE would survive the exec too); the mask, blocked by the parent
  // around the clone, is cleared last. The child's table of actions is its own copy.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) (void)::sigaction(signal, &default_action, nullptr);

  if (setup.end_with_program) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(setup);
    // The program may have ended before the line above: then no signal will ever come.
    if (::getppid() != setup.parent) ::_exit(127);
  }
  const int targets[3] = {0, 1, 2};
  const int sources[3] = {setup.stdin_fd, setup.stdout_fd, setup.stderr_fd};
  for (int i = 0; i < 3; ++i) {
    // The sources are above 2, so dup2 makes a real copy, without close-on-exec.
    if (sources[i] >= 0 && ::dup2(sources[i], targets[i]) < 0) fail_in_child(setup);
  }
  // Descriptors that other parts of the process opened without close-on-exec (libraries, other threads)
  // must not reach the child either: everything above standard error goes, but for the report pipe,
  // which closes itself on exec.
  const unsigned report = static_cast<unsigned>(setup.report_fd);
  const bool closed =
      (report == 3 || ::close_range(3, report - 1, 0) == 0) && ::close_range(report + 1, ~0u, 0) == 0;
  if (!closed) {
    for (int fd = 3; fd < setup.fd_limit; ++fd) {
      if (fd != setup.report_fd) ::close(fd);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(setup.program, setup.argv, setup.envp);
  fail_in_child(setup);
}

CHILD_CODE int child_entry(void* setup) {
  run_child(*static_cast<const ChildSetup*>(setup));
}

// The child's stack while it shares our memory: enough for run_child and the library calls it makes,
// sanitizer builds included.
constexpr std::size_t child_stack_size = 256 * 1024;

// Starts the child without copying our address space (a program of 150 MiB takes tens of milliseconds to
// fork): it shares our memory and this thread sleeps until it has called execve or ended. With
// `end_with_program` the parent-death signal belongs to the calling thread, which must outlive the child.
Result<pid_t> start_child(const ChildSetup& setup) {
  void* stack = ::mmap(nullptr, child_stack_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(last_os_error());
  // No signal handler of ours may run in the child before it has reset them all.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::clone(child_entry, static_cast<char*>(stack) + child_stack_size,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<ChildSetup*>(&setup));
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, child_stack_size);
  if (pid < 0) return fail(os_error_text(clone_error));
  return pid;
}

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
  OwnedFd in_null, out_read, out_write, err_read, err_write, report_read, report_write;
  if (options.null_stdin) {
    in_null = OwnedFd::open("/dev/null", O_RDONLY);
    if (in_null.get() < 0) return std::unexpected(last_os_error());
  }
  if (options.pipe_output) {
    TRY(make_pipe(out_read, out_write));
    TRY(make_pipe(err_read, err_write));
  } else if (options.null_output) {
    out_write = OwnedFd::open("/dev/null", O_WRONLY);
    if (out_write.get() < 0) return std::unexpected(last_os_error());
    err_write.reset(::fcntl(out_write.get(), F_DUPFD_CLOEXEC, 3));
    if (err_write.get() < 0) return std::unexpected(last_os_error());
  }
  TRY(make_pipe(report_read, report_write));
  for (OwnedFd* fd : {&in_null, &out_write, &err_write, &report_write}) TRY(lift_above_standard(*fd));

  std::vector<std::string> argv_texts;
  argv_texts.reserve(options.args.size() + 1);
  argv_texts.push_back(options.program.native());
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_texts = child_environment(options.added_env);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);
  rlimit files{};
  const int fd_limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                           ? static_cast<int>(files.rlim_cur)
                           : 65536;
  const ChildSetup setup{.program = options.program.c_str(),
                         .argv = argv.data(),
                         .envp = envp.data(),
                         .stdin_fd = in_null.get(),
                         .stdout_fd = out_write.get(),
                         .stderr_fd = err_write.get(),
                         .report_fd = report_write.get(),
                         .parent = ::getpid(),
                         .end_with_program = options.end_with_program,
                         .fd_limit = fd_limit};

  const pid_t pid = TRY(start_child(setup));

  // The child has exec'd or ended by now. Our copy of the report pipe's writing end goes, so the read
  // below ends at once: nothing read means the program runs, an errno means it couldn't be started
  // (missing, not executable), which is an error here rather than a child that exits with 127.
  report_write.reset(-1);
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(child_error));
  }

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

Result<void> read_both_outputs(ChildProcess&, PipeReader& out, PipeReader& err, CapturedRun& run) {
  // One poll waits on both pipes.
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
      const std::size_t n = TRY(readers[i]->read(buffer, sizeof buffer));
      if (n == 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
      } else {
        sinks[i]->append(buffer, n);
      }
    }
  }
  return {};
}

}  // namespace orvane::platform
