// The page commands by name: how each one runs and which routine reads its arguments and runs its body.
#pragma once

#include <functional>
#include <string_view>

#include "lib/command_call.h"

namespace orvane::lib {

enum class Runs {
  MainThread,   // read, run and answered inside dispatch_command
  Async,        // the whole call is handed to the asynchronous runtime, whose task answers it
  ControlLane,  // the whole call is handed to the control lane, which runs such calls in order and answers
};

// Receives the call's one answer: on the calling thread, on the control lane, or for commands that run as
// tasks on a worker or on the thread that ends the task's wait.
using Completion = std::function<void(CommandResult)>;

struct CommandRow {
  std::string_view name;
  Runs runs;
  // Reads the arguments in the command's order, runs the body and makes the answer.
  CommandResult (*handle)(CommandArgs& args) = nullptr;
  // In place of `handle`, for a task whose body waits on something else's threads: reads the arguments,
  // starts the body and returns; the body answers through the completion, now or later, exactly once.
  void (*start)(CommandArgs& args, Completion answer) = nullptr;
};

// The row whose name is exactly `name` (case-sensitive, whole name), or null.
const CommandRow* find_command(std::string_view name);

}  // namespace orvane::lib
