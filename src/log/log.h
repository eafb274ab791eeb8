// The process-wide application log: one facade that every module writes records through, with three outputs
// (the log file, standard output and the page) and a level filter of debug.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::log {

// Most severe first; the numbers are the levels' ranks.
enum class Level { Error = 1, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// The facade admits every level up to debug; trace records are dropped.
inline constexpr Level max_level = Level::Debug;
inline constexpr bool log_enabled(Level level) {
  return level <= max_level;
}

// One record as a line: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", the time in UTC. The message is
// written unchanged, line breaks included.
std::string format_log_line(std::chrono::system_clock::time_point time, std::string_view target, Level level,
                            std::string_view message);

// The application log's file name inside its directory.
inline constexpr std::string_view app_log_file_name = "app.log.log";

// A file that has grown beyond this many bytes is deleted when the log is opened, never during a run.
inline constexpr std::uintmax_t app_log_size_limit = 40000;

// Opens the application log in `dir` (created with its parents when missing) and installs it for the whole
// process: from now on every admitted record goes to the file, then to standard output, then to the page
// sink. The caller resolves the directory. Fails when the directory can't be created or the file can't be
// measured, deleted or opened; the facade then keeps its previous outputs.
Result<void> open_app_log(const std::filesystem::path& dir);

// Closes the file and stops writing to standard output; records go to standard error again, as before
// set-up. The page sink stays as it is. Waits a second at most for the lines still on their way to the
// terminal.
void close_app_log();

// The target of the log's own records.
inline constexpr std::string_view log_target = "orvane_app_lib::log";

// The copy on standard output (standard error before set-up) never holds up a caller: a thread of its own
// writes it, and while the stream takes nothing, lines beyond this many bytes in waiting are dropped. Once
// the stream takes lines again, the number dropped is logged as a warning ("N log lines were not copied to
// the terminal, which was not taking them"). The file and the page get every line.
inline constexpr std::size_t terminal_copy_queue_limit = 1024 * 1024;

// Waits until every line queued for the terminal so far has been written, or `limit` has passed; whether
// they were.
bool wait_for_terminal_copy(std::chrono::milliseconds limit);

// How many lines the terminal copy has dropped since the program started.
std::uint64_t terminal_copy_dropped_lines();

// The page output. It receives each admitted record's line (without its final line feed) and level, to be
// sent to the page as the event "log://log". It is called with the log's lock held, so it must not wait on
// another thread that may log; records that it logs itself are dropped. An empty function removes it.
using PageLogSink = std::function<void(std::string_view line, Level level)>;
void set_page_log_sink(PageLogSink sink);

// Writes one record to every output, each line whole even when threads log at once. Never fails towards
// its caller: an output that can't be written loses the line. Before open_app_log the line goes to standard
// error.
void emit_log_record(Level level, std::string_view target, std::string_view message) noexcept;

}  // namespace orvane::log
