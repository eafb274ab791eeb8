// Starting, stopping and polling the core: the commands "start_vpn", "stop_vpn" and "status_vpn".
#include "commands/control.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "json/profile_file.h"
#include "json/reader.h"
#include "json/writer.h"
#include "log/log.h"
#include "platform/files_beneath.h"
#include "platform/paths.h"
#include "services/dirs.h"
#include "services/executable.h"
#include "services/output_pump.h"
#include "services/supervisor.h"

namespace orvane::commands {
namespace {

void log_info(std::string_view message) {
  log::emit_log_record(log::Level::Info, control_target, message);
}
void log_warn(std::string_view message) {
  log::emit_log_record(log::Level::Warn, control_target, message);
}
void log_error(std::string_view message) {
  log::emit_log_record(log::Level::Error, control_target, message);
}

// A failure that the log records with the same text as the answer.
std::unexpected<Error> logged_failure(std::string text) {
  log_error(text);
  return fail(std::move(text));
}

// Event delivery failures never undo or fail a command.
void emit(const App& app, std::string_view name, std::optional<std::string_view> text = std::nullopt) {
  if (app.emit_event) (void)app.emit_event(name, text);
}

// A core that ended without being stopped: taken out of the slot, its end logged, and the page told with
// the exit code as the event's text, so it can say that the connection ended and why ("unknown" when the
// code can't be read). A stop sends the event without text.
void drop_ended_core(const App& app, services::CoreProcessSlot& slot) {
  const std::uint32_t pid = slot.child->id();
  const auto code = slot.child->wait();  // the exit is already collected: this only reads it
  slot.child.reset();
  const std::string code_text = code ? std::to_string(*code) : "unknown";
  log_warn("Core process " + std::to_string(pid) + " ended by itself with exit code " + code_text);
  emit(app, "vpn_disconnected", code_text);
}

// A failure after the launch ends the new core before the error is answered, so that no core runs that
// the slot doesn't hold. The dropped record reaps it.
Error abandon(platform::ChildProcess child, Error error) {
  (void)child.kill();
  return error;
}

// The output capture of a start with logging: both output pipes go to threads of their own, which share one
// buffered writer of the day's core log.
Result<void> start_output_capture(const App& app, platform::ChildProcess& child) {
  std::optional<platform::PipeReader> out = child.take_stdout();
  if (!out) return fail("Failed to take stdout");
  std::optional<platform::PipeReader> err = child.take_stderr();
  if (!err) return fail("Failed to take stderr");
  auto file = services::open_core_log(TRY(services::get_logs_dir(app)));
  if (!file) return logged_failure("Failed to create log file: " + file.error().text);
  return services::start_output_pumps(std::move(*out), std::move(*err), std::move(*file), app);
}

// Run by the waiter once the core numbered `stored` has ended. Under the slot's mutex, like the commands,
// so exactly one of this, `stop_vpn` and `status_vpn` takes an ended core out of the slot and sends
// "vpn_disconnected"; when one of the others came first, or a newer core is there, nothing is done.
void reap_ended_core(const App& app, std::uint64_t stored) {
  services::CoreProcessSlot& slot = services::core_process();
  std::lock_guard lock(slot.mutex);
  if (!slot.child || slot.stored != stored) return;
  // A failed check leaves the core to `status_vpn`, which reports it.
  if (auto ended = slot.child->try_wait(); !ended || !*ended) return;
  drop_ended_core(app, slot);
}

// "." and ".." pass the path's own checks but name no profile file the page could have made.
bool is_dot_id(std::string_view profile) {
  return profile == "." || profile == "..";
}

}  // namespace

std::string quoted_path_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

Result<void> start_vpn(const App& app, std::string_view profile, bool logging) {
  services::CoreProcessSlot& slot = services::core_process();
  std::lock_guard lock(slot.mutex);
  if (slot.child) return fail("Already running");

  auto config_path = services::config_file_path(app);
  if (!config_path) return logged_failure(config_path.error().text);
  // The id comes from the page: one that would lead out of "profiles" reads nothing and fails like a
  // profile that can't be read.
  Result<std::filesystem::path> profile_file =
      is_dot_id(profile) ? Result<std::filesystem::path>(fail("Invalid profile id: " + std::string(profile)))
                         : services::profile_path(app, profile);
  if (!profile_file) return logged_failure("Failed to read profile: " + profile_file.error().text);
  log_info("creating config file from " + quoted_path_text(platform::path_text(*profile_file)) + " to " +
           quoted_path_text(platform::path_text(*config_path)));

  // Opened from the data directory's own descriptor with no link followed, so a profile that is a link (or
  // becomes one after the path was made) can't lead the read outside; a FIFO or device is refused unread.
  auto data_dir = services::app_dir(app);
  auto text = data_dir ? platform::read_file_beneath(*data_dir, profile_file->lexically_relative(*data_dir))
                       : Result<std::string>(std::unexpected(data_dir.error()));
  if (text && !is_valid_utf8(*text)) text = fail(std::string(json::kInvalidUtf8Text));
  if (!text) return logged_failure("Failed to read profile: " + text.error().text);
  auto parsed = json::parse_profile_json(*text);
  if (!parsed) return logged_failure("Invalid profile JSON: " + parsed.error().text);

  // The configuration holds the server's credentials: a new file is readable by the user alone. It is
  // written beside the profiles the same way, from the data directory's descriptor and replaced whole, so a
  // link or a FIFO put at its name is replaced rather than written through or waited on, and a full disk
  // leaves the last configuration as it was.
  if (auto written =
          platform::write_file_atomic_beneath(*data_dir, config_path->lexically_relative(*data_dir),
                                              json::write_pretty(parsed->config), /*owner_only=*/true);
      !written) {
    return logged_failure("Failed to write runtime config: " + written.error().text);
  }

  const std::string config_text = platform::path_text(*config_path);
  log_info("running core process with config " + config_text);
  auto core_path = services::core_executable_path();
  auto child = core_path ? services::launch_core(*core_path, *config_path, logging)
                         : Result<platform::ChildProcess>(std::unexpected(core_path.error()));
  if (!child) {
    log_error("Failed to start with config " + config_text + ": " + child.error().text);
    return fail("Failed to start: " + child.error().text);
  }
  log_info("Core process spawned with pid " + std::to_string(child->id()));

  if (logging) {
    if (auto captured = start_output_capture(app, *child); !captured) {
      return std::unexpected(abandon(std::move(*child), captured.error()));
    }
  }

  emit(app, "vpn_connected");
  slot.child = std::move(*child);
  // A core that ends by itself is taken out of the slot at once, not only when the page asks.
  const std::uint64_t stored = ++slot.stored;
  if (auto watched = services::watch_for_exit(*slot.child, [app, stored] { reap_ended_core(app, stored); });
      !watched) {
    log_error("failed to watch core process: " + watched.error().text);
  }
  return {};
}

Result<void> stop_vpn(const App& app) {
  services::CoreProcessSlot& slot = services::core_process();
  std::lock_guard lock(slot.mutex);
  // From here on the slot is empty, whatever the kill does.
  std::optional<platform::ChildProcess> child = std::exchange(slot.child, std::nullopt);
  if (!child) return fail("Not running");
  // The core may have ended on its own; that still counts as stopped. Nothing waits for its end: the
  // dropped record reaps it.
  if (auto killed = child->kill(); !killed) return fail("Kill failed: " + killed.error().text);
  child.reset();
  emit(app, "vpn_disconnected");
  return {};
}

bool status_vpn(const App& app) {
  services::CoreProcessSlot& slot = services::core_process();
  std::lock_guard lock(slot.mutex);
  if (!slot.child) return false;
  auto ended = slot.child->try_wait();
  if (!ended) {
    // When we can't tell, the core counts as running and stays in the slot.
    log_error("failed to check process: " + ended.error().text);
    return true;
  }
  if (!*ended) return true;
  drop_ended_core(app, slot);
  return false;
}

}  // namespace orvane::commands
