// The Linux relaunch with a chosen launcher in place of pkexec, so that tests can stand in for it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/elevation.h"

namespace orvane::platform {

// Runs `launcher program args...` as an argument vector and waits for it. The status is its exit code, or
// -1 when it can't be started, ends by a signal, or exits with the refusal codes 126 or 127. The user was
// not asked when the launcher can't be started, or exits with 127 after saying (on its standard error,
// which is passed on as it arrives) that it reached no polkit authority or no authentication agent.
ElevationOutcome run_with_launcher(const std::filesystem::path& launcher,
                                   const std::filesystem::path& program,
                                   const std::vector<std::string>& args);

// What follows pkexec in the relaunch: the program and its arguments, through env with the session's
// display variables unless the program has a polkit action of its own (or its path holds "=").
std::vector<std::string> pkexec_arguments(const std::filesystem::path& program,
                                          const std::vector<std::string>& args, bool own_action);

}  // namespace orvane::platform
