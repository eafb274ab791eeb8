// The process-wide application log: line format, level filter, the three outputs and the 40000-byte rule.
#include "log/log.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/append_file.h"
#include "platform/files.h"

namespace orvane::log {
namespace {

// The copy of the log on a terminal stream. Nobody may wait on it: a stopped terminal, a pager or a pipe
// whose reader doesn't read would hold every thread that logs. So the lines are queued and one thread
// of its own writes them; what doesn't fit in the queue is dropped and counted, and the count is logged
// once the stream takes lines again.
class TerminalCopy {
 public:
  // Queues the line for `stream`. Called with the log's lock held; never waits.
  void push(std::FILE* stream, std::string_view line) {
    std::lock_guard lock(mutex_);
    if (queued_bytes_ + line.size() > terminal_copy_queue_limit || !writer_running()) {
      ++dropped_;
      return;
    }
    queue_.push_back(Line{stream, std::string(line)});
    queued_bytes_ += line.size();
    ++pushed_;
    wake_writer_.notify_one();
  }

  bool wait_until_written(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = pushed_;
    return all_written_.wait_for(lock, limit, [&] { return written_ >= target; });
  }

  std::uint64_t dropped() {
    std::lock_guard lock(mutex_);
    return dropped_ + reported_;
  }

 private:
  struct Line {
    std::FILE* stream;
    std::string text;
  };

  // Starts the writer on first use. Without a thread to be had, lines are dropped, not written here.
  bool writer_running() {
    if (!started_) {
      started_ = true;
      try {
        std::thread([this] { write_forever(); }).detach();
        running_ = true;
      } catch (...) {
        running_ = false;
      }
    }
    return running_;
  }

  [[noreturn]] void write_forever() {
    for (;;) {
      std::deque<Line> lines;
      {
        std::unique_lock lock(mutex_);
        wake_writer_.wait(lock, [&] { return !queue_.empty(); });
        lines.swap(queue_);
      }
      // A failed write (a closed stream) loses the line, as it would written in place.
      std::size_t bytes = 0;
      for (const Line& line : lines) {
        std::fwrite(line.text.data(), 1, line.text.size(), line.stream);
        bytes += line.text.size();
      }
      std::fflush(stdout);
      std::fflush(stderr);
      std::uint64_t dropped = 0;
      {
        std::lock_guard lock(mutex_);
        queued_bytes_ -= bytes;
        written_ += lines.size();
        all_written_.notify_all();
        dropped = std::exchange(dropped_, 0);
        reported_ += dropped;
      }
      // The stream moves again: say what it missed, in every output of the log.
      if (dropped > 0) {
        emit_log_record(Level::Warn, log_target,
                        std::to_string(dropped) +
                            " log lines were not copied to the terminal, which was not taking them");
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable all_written_;
  std::deque<Line> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t pushed_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t dropped_ = 0;   // since the last report
  std::uint64_t reported_ = 0;  // dropped and already reported
  bool started_ = false;
  bool running_ = false;
};

struct Outputs {
  std::mutex mutex;
  std::optional<platform::AppendFile> file;  // present once the log is open
  PageLogSink page_sink;
  TerminalCopy terminal;
};

// Never destroyed: threads that were never joined (the core's output copiers, the terminal writer) may
// still log while the process exits.
Outputs& outputs() {
  static Outputs* const instance = new Outputs;
  return *instance;
}

// Set while this thread is inside emit_log_record, so that a page sink that logs can't recurse forever.
thread_local bool emitting = false;

std::string error_code_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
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
  {
    std::lock_guard lock(out.mutex);
    out.file.reset();
  }
  // The last lines reach a terminal that reads them; one that doesn't delays the end by a second at most.
  (void)wait_for_terminal_copy(std::chrono::seconds(1));
}

bool wait_for_terminal_copy(std::chrono::milliseconds limit) {
  return outputs().terminal.wait_until_written(limit);
}

std::uint64_t terminal_copy_dropped_lines() {
  return outputs().terminal.dropped();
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
      out.terminal.push(stderr, line);
    } else {
      // A failed write (a full disk) loses this line only; the next one is tried again.
      (void)out.file->append(line);
      out.terminal.push(stdout, line);
      if (out.page_sink) out.page_sink(std::string_view(line).substr(0, line.size() - 1), level);
    }
  } catch (...) {
    // Logging never fails towards the code that logs; a line that can't be made or written is lost.
  }
  emitting = false;
}

}  // namespace orvane::log
