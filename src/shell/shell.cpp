// The window shell's portable half: plugin set-up order, events to the page and answers to its calls.
#include "shell/shell.h"

#include <string>
#include <utility>

#include "shell/events.h"

namespace orvane::shell {

void Shell::add_plugin(std::shared_ptr<HostPlugin> plugin, SetupStep setup) {
  bridge_.add_plugin(std::move(plugin));
  add_setup(std::move(setup));
}

void Shell::add_setup(SetupStep setup) {
  if (setup) setups_.push_back(std::move(setup));
}

Result<int> Shell::run(ShellContext context) {
  // Set-up steps run in registration order; the first failure returns at once, so run_impl never
  // creates the windows.
  for (SetupStep& setup : setups_) TRY(setup(*this));
  return run_impl(std::move(context));
}

Result<void> Shell::emit_event_null(std::string_view name) {
  return emit_event_json(name, nullptr);
}

Result<void> Shell::emit_event_text(std::string_view name, std::string_view text) {
  return emit_event_json(name, std::string(text));
}

// The script is built on the calling thread and only evaluated on the main loop, so success here
// means the event was queued, not that the page ran it.
Result<void> Shell::emit_event_json(std::string_view name, nlohmann::json payload) {
  if (!is_valid_event_name(name)) return std::unexpected(invalid_event_name_error(name));
  std::string script = event_script(name, payload);
  post_to_main([this, script = std::move(script)] { evaluate_in_pages_impl(script); });
  return {};
}

void Shell::begin_page() {
  // Bumping the generation makes every answer sink handed out for the previous page drop its
  // answer.
  ++page_generation_;
  listeners_.clear();
  log_feed_.clear();
}

AnswerSink Shell::page_answer_sink(std::uint64_t id) {
  // The generation is captured now and compared on the main loop: a sink made at generation 3
  // drops its answer once begin_page has raised the count to 4.
  return [this, generation = page_generation_, id](PageAnswer answer) {
    std::string script = answer_script(id, answer.ok, answer.json);
    post_to_main([this, generation, script = std::move(script)] {
      if (page_generation_ == generation) evaluate_in_pages_impl(script);
    });
  };
}

Result<void> Shell::emit_log_lines(std::string_view lines) {
  // With no "log" listener the lines are dropped rather than queued.
  if (!listeners_.has_listeners(log_event_name)) return {};
  if (log_feed_.push(lines)) schedule_log_delivery();
  return {};
}

}  // namespace orvane::shell
