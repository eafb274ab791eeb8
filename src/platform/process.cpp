// The parts of a child process record, and of running a program for its output, that are the same on every
// system.
#include "platform/process.h"

#include <utility>

#include "platform/capture_outputs.h"

namespace orvane::platform {

// Moving leaves the source with pid 0, both handles at -1 and no pipes, so its destructor and
// release() find nothing to close; ended_ and exit_code_ are plain copies because nothing in the
// source refers to them afterwards.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      process_(std::exchange(other.process_, -1)),
      thread_(std::exchange(other.thread_, -1)),
      ended_(other.ended_),
      exit_code_(other.exit_code_),
      stdout_(std::exchange(other.stdout_, std::nullopt)),
      stderr_(std::exchange(other.stderr_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The record's own handles and pipes are let go before the other's are taken, so nothing it
    // held is lost; the self check above keeps a self-move from releasing what it would then take.
    release();
    pid_ = std::exchange(other.pid_, 0);
    process_ = std::exchange(other.process_, -1);
    thread_ = std::exchange(other.thread_, -1);
    ended_ = other.ended_;
    exit_code_ = other.exit_code_;
    stdout_ = std::exchange(other.stdout_, std::nullopt);
    stderr_ = std::exchange(other.stderr_, std::nullopt);
  }
  return *this;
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
  ChildProcess child = TRY(ChildProcess::spawn(options));

  // With pipe_output set, spawn gives the record both pipes, so each take is dereferenced without
  // a check.
  PipeReader out = *child.take_stdout();
  PipeReader err = *child.take_stderr();
  CapturedRun run;
  // Both outputs are read to their end before waiting, because a child blocked on a full pipe
  // would never end and wait() would not return.
  TRY(read_both_outputs(child, out, err, run));
  run.exit_code = TRY(child.wait());
  return run;
}

}  // namespace orvane::platform
