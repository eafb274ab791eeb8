// The page commands' single entry: matches the name, reads the arguments, runs the body, answers the call.
#include "lib/dispatcher.h"

#include <exception>
#include <utility>

#include "lib/control_lane.h"

namespace orvane::lib {
namespace {

// Runs one row for one call. Bodies report failures as values; anything thrown all the same (memory
// exhausted, a fault in a body) still answers the call instead of leaving the page waiting or ending the
// program.
CommandResult run_row(const CommandRow& row, const App& app, const CommandCall& call) noexcept {
  try {
    CommandArgs args(app, call);
    return row.handle(args);
  } catch (const std::exception& e) {
    return CommandResult{false,
                         error_text_to_json(std::string("Command ") + call.name + " failed: " + e.what())};
  } catch (...) {
    return CommandResult{false, error_text_to_json("Command " + call.name + " failed")};
  }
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
        [row, app, call = std::move(call), done = std::move(done)] { done(run_row(row, app, call)); });
    return;
  }
  // Without an asynchronous runtime (tools, some tests) a task command runs here like the others.
  done(run_row(row, app, call));
}

std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

}  // namespace orvane::lib
