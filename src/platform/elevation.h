// Whether the process runs with administrator rights, and the elevated relaunch.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::platform {

// Windows: the process token reports elevation. Linux: the effective user id is 0. False on any failure.
bool is_elevated();

// Starts `program` with `args` elevated (Windows: the "runas" verb; Linux: pkexec with the argument vector,
// never a shell) and waits for it. Its exit code, or -1 when it can't be started, was refused, or its exit
// code can't be read.
int run_elevated_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace orvane::platform
