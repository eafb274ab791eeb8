// The page commands by name. Adding a command is one row here and one routine that reads its arguments in
// order, runs its body and answers through the answer routine of its result type.
#include "lib/command_table.h"

#include <algorithm>

#include "commands/control.h"
#include "commands/core.h"
#include "commands/logs.h"
#include "commands/misc.h"
#include "commands/process.h"
#include "commands/profiles.h"
#include "services/core.h"
#include "services/ping.h"

namespace orvane::lib {
namespace {

// "info", "warn" and "error": the page's text as one record at the command's level.
template <Result<void> (*write_line)(std::string_view)>
CommandResult handle_page_line(CommandArgs& args) {
  auto message = read_string_arg(args, "message");
  if (!message) return reject(message.error());
  return answer_unit_result(write_line(*message));
}

CommandResult handle_is_adm(CommandArgs&) {
  return answer_bool_result(commands::is_adm());
}

CommandResult handle_is_dev(CommandArgs&) {
  return answer_bool_result(commands::is_dev());
}

CommandResult handle_logs_dir(CommandArgs& args) {
  return answer_string_result(commands::logs_dir(read_app_arg(args)));
}

CommandResult handle_is_first_run(CommandArgs& args) {
  return answer_bool_result(commands::is_first_run(read_app_arg(args)));
}

CommandResult handle_list_profiles(CommandArgs& args) {
  return answer_string_list_result(commands::list_profiles(read_app_arg(args)));
}

CommandResult handle_list_processes(CommandArgs&) {
  return answer_process_list_result(commands::list_processes());
}

CommandResult handle_is_interface_created(CommandArgs& args) {
  read_app_arg(args);
  return answer_bool_result(services::tun_interface_exists());
}

CommandResult handle_stop_vpn(CommandArgs& args) {
  return answer_unit_result(commands::stop_vpn(read_app_arg(args)));
}

CommandResult handle_start_vpn(CommandArgs& args) {
  const App& app = read_app_arg(args);
  auto profile = read_string_arg(args, "profile");
  if (!profile) return reject(profile.error());
  auto logging = read_bool_arg(args, "logging");
  if (!logging) return reject(logging.error());
  return answer_unit_result(commands::start_vpn(app, *profile, *logging));
}

// Runs inside the asynchronous runtime's task and returns once the echo is on its way; the answer comes
// from the thread that sees the reply or the limit, so no worker waits for either.
void start_icmp_ping(CommandArgs& args, Completion answer) {
  auto host = read_string_arg(args, "host");
  if (!host) return answer(reject(host.error()));
  services::start_icmp_ping(*host, [answer](Result<std::uint64_t> ms) { answer(answer_number_result(ms)); });
}

CommandResult handle_status_vpn(CommandArgs& args) {
  return answer_bool_result(commands::status_vpn(read_app_arg(args)));
}

CommandResult handle_core_version(CommandArgs&) {
  return answer_string_result(commands::core_version());
}

constexpr CommandRow rows[] = {
    {"info", Runs::MainThread, handle_page_line<commands::info>},
    {"warn", Runs::MainThread, handle_page_line<commands::warn>},
    {"error", Runs::MainThread, handle_page_line<commands::error>},
    {"is_adm", Runs::MainThread, handle_is_adm},
    {"is_dev", Runs::MainThread, handle_is_dev},
    {"stop_vpn", Runs::ControlLane, handle_stop_vpn},
    {"logs_dir", Runs::MainThread, handle_logs_dir},
    {"start_vpn", Runs::ControlLane, handle_start_vpn},
    {"icmp_ping", Runs::Async, nullptr, start_icmp_ping},
    {"status_vpn", Runs::ControlLane, handle_status_vpn},
    {"is_first_run", Runs::MainThread, handle_is_first_run},
    {"core_version", Runs::MainThread, handle_core_version},
    {"list_profiles", Runs::MainThread, handle_list_profiles},
    {"list_processes", Runs::MainThread, handle_list_processes},
    {"is_interface_created", Runs::MainThread, handle_is_interface_created},
};

}  // namespace

const CommandRow* find_command(std::string_view name) {
  const auto it = std::ranges::find(rows, name, &CommandRow::name);
  return it == std::end(rows) ? nullptr : &*it;
}

}  // namespace orvane::lib
