// A helper program that the platform tests start as a real child process.
//   platform_child linger                 waits until it is killed
//   platform_child record FILE CODE ARGS  writes each ARG to FILE, each followed by a NUL byte, and exits
//                                         with CODE
//   platform_child hold PIDFILE PROGRAM ARGS  starts PROGRAM with ARGS as a child that ends with this
//                                         program, writes the child's process id to PIDFILE and waits
//                                         until it is killed
//   platform_child cut-write FILE BYTES   (POSIX) replaces FILE with BYTES bytes through an atomic write
//                                         with its file size limit at 4 KiB and umask 0, so the write is
//                                         killed part way (SIGXFSZ), as a crash would leave it
//   platform_child atomic-write FILE TEXT replaces FILE with TEXT through an atomic write; exits with 0
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include "platform/windows/wide.h"
#else
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace {

// The arguments as UTF-8 text. On Windows they are parsed from the wide command line, so that the test
// sees exactly what the system's parsing made of the quoted parameter line.
std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; i < count; ++i) args.push_back(orvane::platform::from_wide(wide[i]));
  LocalFree(wide);
#else
  args.assign(argv, argv + argc);
#endif
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = arguments(argc, argv);
  if (args.size() == 2 && args[1] == "linger") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (args.size() >= 4 && args[1] == "record") {
    std::string content;
    for (size_t i = 4; i < args.size(); ++i) {
      content += args[i];
      content.push_back('\0');
    }
    if (!orvane::platform::write_file(orvane::platform::path_from_text(args[2]), content)) return 90;
    return std::atoi(args[3].c_str());
  }
  if (args.size() >= 4 && args[1] == "hold") {
    orvane::platform::SpawnOptions options;
    options.program = orvane::platform::path_from_text(args[3]);
    options.args.assign(args.begin() + 4, args.end());
    options.end_with_program = true;
    auto child = orvane::platform::ChildProcess::spawn(options);
    if (!child) return 94;
    if (!orvane::platform::write_file_atomic(orvane::platform::path_from_text(args[2]),
                                             std::to_string(child->id()))) {
      return 95;
    }
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (args.size() == 4 && args[1] == "atomic-write") {
    return orvane::platform::write_file_atomic(orvane::platform::path_from_text(args[2]), args[3]) ? 0 : 96;
  }
#ifndef _WIN32
  if (args.size() == 4 && args[1] == "cut-write") {
    const rlimit no_core{0, 0};
    const rlimit small_files{4096, 4096};
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &small_files) != 0) return 92;
    ::umask(0);
    (void)orvane::platform::write_file_atomic(orvane::platform::path_from_text(args[2]),
                                              std::string(std::stoul(args[3]), 'x'));
    return 93;  // the write went through after all
  }
#endif
  return 91;
}
