// The page commands by name: how each one runs and which routine reads its arguments and runs its body.
#pragma once

#include <string_view>

#include "lib/command_call.h"

namespace orvane::lib {

enum class Runs {
  MainThread,   // read, run and answered inside dispatch_command
  Async,        // the whole call is handed to the asynchronous runtime, whose task answers it
  ControlLane,  // the whole call is handed to the control lane, which runs such calls in order and answers
};

struct CommandRow {
  std::string_view name;
  Runs runs;
  // Reads the arguments in the command's order, runs the body and makes the answer.
  CommandResult (*handle)(CommandArgs& args);
};

// The row whose name is exactly `name` (case-sensitive, whole name), or null.
const CommandRow* find_command(std::string_view name);

}  // namespace orvane::lib
