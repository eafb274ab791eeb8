// The page commands' single entry: matches the name, reads the arguments, runs the body, answers the call.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/command_call.h"
#include "lib/command_table.h"
#include "services/app.h"

namespace orvane::lib {

// False when no command has the name; `done` is then never called and the shell rejects the call with
// command_not_found_text. Otherwise `done` is called exactly once: before returning for the commands that
// run on the calling thread, later from the asynchronous runtime or the control lane for the others.
bool dispatch_command(const App& app, CommandCall call, Completion done);

// Runs one row of the command table for a call, as dispatch_command does once it has found the row.
void run_command(const CommandRow& row, const App& app, CommandCall call, Completion done);

// "Command {name} not found", the name as received.
std::string command_not_found_text(std::string_view name);

}  // namespace orvane::lib
