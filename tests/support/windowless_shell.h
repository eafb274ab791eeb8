// A shell with no window and no page of its own, for tests of what the shell does between the page and the
// rest of the program. Tests say how posted tasks run, what becomes of scripts for the page and what a
// scheduled log delivery does.
#pragma once

#include <string_view>

#include "shell/shell.h"

namespace orvane::testing {

class WindowlessShell : public shell::Shell {
 public:
  WindowlessShell() : Shell(1) {}

  bool has_page_window(std::string_view) override { return false; }
  Result<bool> window_is_visible(std::string_view) override { return false; }
  Result<void> send_window_message(std::string_view, shell::WindowMessage) override { return {}; }
  void exit(int) override {}

 protected:
  Result<int> run_impl(shell::ShellContext) override { return 0; }
};

}  // namespace orvane::testing
