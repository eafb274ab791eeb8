// The Linux relaunch with a chosen launcher in place of pkexec, so that tests can stand in for it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::platform {

// Runs `launcher program args...` as an argument vector and waits for it: the exit code, or -1 when it
// can't be started, ends by a signal, or exits with the refusal codes 126 or 127.
int run_with_launcher_and_wait(const std::filesystem::path& launcher, const std::filesystem::path& program,
                               const std::vector<std::string>& args);

}  // namespace orvane::platform
