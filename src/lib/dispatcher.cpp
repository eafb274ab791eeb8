// The page commands' single entry: matches the name, reads the arguments, runs the body, answers the call.
#include "lib/dispatcher.h"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "lib/control_lane.h"

namespace orvane::lib {
namespace {

// Runs one row for one call. Bodies report failures as values; anything thrown all the same (memory
// exhausted, a fault in a body) still answers the call instead of leaving the page waiting or ending the
// program.
CommandResult failed(const CommandCall& call, std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return CommandResult{false,
                         error_text_to_json(std::string("Command ") + call.name + " failed: " + e.what())};
  } catch (...) {
    return CommandResult{false, error_text_to_json("Command " + call.name + " failed")};
  }
}

CommandResult run_row(const CommandRow& row, const App& app, const CommandCall& call) noexcept {
  try {
    CommandArgs args(app, call);
    return row.handle(args);
  } catch (...) {
    return failed(call, std::current_exception());
  }
}

// Runs a row that answers by itself, later. Should its start throw, the call is answered here, unless
// the body had already answered it.
void start_row(const CommandRow& row, const App& app, const CommandCall& call, Completion done) noexcept {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Completion once = [answered, done](CommandResult result) {
    if (!answered->exchange(true)) done(std::move(result));
  };
  try {
    CommandArgs args(app, call);
    row.start(args, once);
  } catch (...) {
    once(failed(call, std::current_exception()));
  }
}

void run_or_start(const CommandRow& row, const App& app, const CommandCall& call, Completion done) {
  if (row.start) return start_row(row, app, call, std::move(done));
  done(run_row(row, app, call));
}

}  // namespace

bool dispatch_command(const App& app, CommandCall call, Completion done) {
  const CommandRow* row = find_command(call.name);
  if (row == nullptr) return false;
  run_command(*row, app, std::move(call), std::move(done));
  return true;
}

void run_command(const CommandRow& row, const App& app, CommandCall call, Completion done) {
  if (row.runs == Runs::ControlLane) {
    run_on_control_lane(
        [row, app, call = std::move(call), done = std::move(done)] { done(run_row(row, app, call)); });
    return;
  }
  if (row.runs == Runs::Async && app.spawn_async) {
    // The task outlives this call, so it takes its own copies of the handle and the call.
    app.spawn_async(
        [row, app, call = std::move(call), done = std::move(done)] { run_or_start(row, app, call, done); });
    return;
  }
  // Without an asynchronous runtime (tools, some tests) a task command runs here like the others.
  run_or_start(row, app, call, std::move(done));
}

std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

}  // namespace orvane::lib
