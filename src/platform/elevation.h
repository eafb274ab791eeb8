// Whether the process runs with administrator rights, and the elevated relaunch.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::platform {

// Windows: the process token reports elevation. Linux: the effective user id is 0. False on any failure.
bool is_elevated();

// The elevated relaunch's status, and whether the user was asked at all: not when the system had no way to
// ask (Linux: pkexec is missing, or it reached no polkit authority or authentication agent). A user who
// dismissed the prompt was asked.
struct ElevationOutcome {
  int status = -1;
  bool asked = true;
};

// Starts `program` with `args` elevated (Windows: the "runas" verb; Linux: pkexec with the argument vector,
// never a shell) and waits for it. The status is its exit code, or -1 when it can't be started, was
// refused, or its exit code can't be read; on Linux, pkexec's own refusal codes 126 and 127 also count as
// -1. On Linux, `own_action` says that the program is the installed one, whose polkit action names it in
// the prompt and keeps the display: pkexec then starts it directly and hands it nothing else of this
// environment. Otherwise (a build run from its folder) the display's variables go along through env.
// Windows ignores `own_action`.
ElevationOutcome relaunch_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   bool own_action);

// The parameter line of the Windows relaunch, as UTF-8: for each argument one blank, then the argument,
// quoted for the Windows command line when it is empty or holds a blank, tab or double quote. Portable so
// that it is tested everywhere.
std::string elevated_parameter_line(const std::vector<std::string>& args);

}  // namespace orvane::platform
