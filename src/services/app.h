// The application handle that commands receive from the window shell: where the data directory is, how
// events reach the page, and how work leaves the main thread. The shell fills it in at start-up; tests
// fill it with their own directories and sinks.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane {

struct App {
  // The application data directory: the per-user roaming folder joined with the identifier.
  std::function<Result<std::filesystem::path>()> resolve_app_data_dir;

  // Sends an event to every page listener; no text means the JSON payload null. Safe from any thread.
  std::function<Result<void>(std::string_view name, std::optional<std::string_view> text)> emit_event;

  // Hands lines of core output to the page's "log" listeners: whole lines, each ended by a line feed.
  // They reach the page in batches, and while the page is behind only the newest wait. Safe from any
  // thread; fails only when the page can take no more lines.
  std::function<Result<void>(std::string_view lines)> emit_log_lines;

  // Runs a task on the asynchronous runtime's worker threads and returns at once.
  std::function<void(std::function<void()>)> spawn_async;
};

}  // namespace orvane
