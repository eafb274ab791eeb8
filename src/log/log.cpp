// The process-wide application log: line format, level filter, the three outputs and the 40000-byte rule.
#include "log/log.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/append_file.h"
#include "platform/files.h"

namespace orvane::log {
namespace {

struct Outputs {
  std::mutex mutex;
  std::optional<platform::AppendFile> file;  // present once the log is open
  PageLogSink page_sink;
};

// Never destroyed: threads that were never joined (the core's output copiers) may still log while the
// process exits.
Outputs& outputs() {
  static Outputs* const instance = new Outputs;
  return *instance;
}

// Set while this thread is inside emit_log_record, so that a page sink that logs can't recurse forever.
thread_local bool emitting = false;

std::string error_code_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

void write_to(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

std::string format_log_line(std::chrono::system_clock::time_point time, std::string_view target, Level level,
                            std::string_view message) {
  using namespace std::chrono;
  // Calendar arithmetic on the system clock is UTC; no time zone is consulted.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02u-%02u][%02d:%02d:%02d][", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  const std::string_view name = level_name(level);
  std::string line;
  line.reserve(32 + target.size() + name.size() + message.size());
  line += stamp;
  line += target;
  line += "][";
  line += name;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

Result<void> open_app_log(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  if (!platform::file_metadata(dir)) {
    if (auto created = platform::create_directories(dir); !created) {
      return fail("Failed to create the log directory: " + created.error().text);
    }
  }
  const fs::path path = dir / fs::path(app_log_file_name);

  // The limit is applied only here; during a run the file grows without bound. No older copy is kept.
  std::error_code error;
  if (fs::exists(path, error)) {
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) return fail("Failed to measure the log file: " + error_code_text(error));
    if (size > app_log_size_limit && !fs::remove(path, error) && error) {
      return fail("Failed to delete the log file: " + error_code_text(error));
    }
  }

  auto file = platform::AppendFile::open(path);
  if (!file) return fail("Failed to open the log file: " + file.error().text);

  Outputs& out = outputs();
  std::lock_guard lock(out.mutex);
  out.file = std::move(*file);
  return {};
}

void close_app_log() {
  Outputs& out = outputs();
  std::lock_guard lock(out.mutex);
  out.file.reset();
}

void set_page_log_sink(PageLogSink sink) {
  Outputs& out = outputs();
  std::lock_guard lock(out.mutex);
  out.page_sink = std::move(sink);
}

void emit_log_record(Level level, std::string_view target, std::string_view message) noexcept {
  if (!log_enabled(level) || emitting) return;
  emitting = true;
  try {
    const std::string line = format_log_line(std::chrono::system_clock::now(), target, level, message);
    Outputs& out = outputs();
    // One lock around all three outputs keeps every line whole and in the same order everywhere.
    std::lock_guard lock(out.mutex);
    if (!out.file) {
      write_to(stderr, line);
    } else {
      // A failed write (a full disk) loses this line only; the next one is tried again.
      (void)out.file->append(line);
      write_to(stdout, line);
      if (out.page_sink) out.page_sink(std::string_view(line).substr(0, line.size() - 1), level);
    }
  } catch (...) {
    // Logging never fails towards the code that logs; a line that can't be made or written is lost.
  }
  emitting = false;
}

}  // namespace orvane::log
