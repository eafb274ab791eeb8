// The copying of the core's output: one thread per stream, line by line into the day's log and the page.
#include "core/output_pump.h"

#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/utf8.h"

namespace orvane::core {

std::string core_log_file_name(const platform::LocalDate& date) {
  char name[32];
  std::snprintf(name, sizeof name, "core-%02d-%02d-%04d.log", date.day, date.month, date.year);
  return name;
}

Result<platform::AppendFile> open_core_log(const std::filesystem::path& logs_dir) {
  // The date is taken once, at the start: a core running past midnight keeps writing to the file of the
  // day it started.
  return platform::AppendFile::open(logs_dir / core_log_file_name(platform::local_date_today()));
}

LineReader::LineReader(platform::PipeReader pipe)
    : pipe_(std::move(pipe)), buffer_(output_reader_size, '\0') {}

LineReader::Outcome LineReader::next(std::string& line) {
  line.clear();
  for (;;) {
    if (start_ == filled_) {
      auto n = pipe_.read(buffer_.data(), buffer_.size());
      if (!n) {
        line.clear();
        start_ = filled_ = 0;
        return Outcome::Failed;
      }
      if (*n == 0) {
        // A last line without a line feed keeps a carriage return that it ends with: only the line
        // feed's own carriage return belongs to the line ending.
        return line.empty() ? Outcome::End : Outcome::Line;
      }
      start_ = 0;
      filled_ = *n;
    }
    const char* begin = buffer_.data() + start_;
    const std::size_t available = filled_ - start_;
    const void* feed = std::memchr(begin, '\n', available);
    if (feed == nullptr) {
      // No line end in the buffer: keep what there is and read on, so a long line stays whole.
      line.append(begin, available);
      start_ = filled_;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(feed) - begin);
    line.append(begin, length);
    start_ += length + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Outcome::Line;
  }
}

namespace {

enum class CopyEnd { StreamEnded, CopyFailed };

// Copies the lines until the stream ends or a write or event fails.
CopyEnd copy_lines(LineReader& reader, platform::AppendFile& file, const App& app) {
  std::string line;
  std::string record;
  bool failed_before = false;
  for (;;) {
    const LineReader::Outcome outcome = reader.next(line);
    if (outcome == LineReader::Outcome::End) return CopyEnd::StreamEnded;
    if (outcome == LineReader::Outcome::Failed) {
      // One failed read costs the line being read. A pipe that fails again right away won't recover;
      // ending here keeps the thread from spinning on it.
      if (failed_before) return CopyEnd::StreamEnded;
      failed_before = true;
      continue;
    }
    failed_before = false;
    if (!is_valid_utf8(line)) continue;
    // Line and line feed in one write, so that the other stream's thread can't split them.
    record.assign(line);
    record.push_back('\n');
    if (!file.append(record)) return CopyEnd::CopyFailed;
    if (!app.emit_event || !app.emit_event("log", line)) return CopyEnd::CopyFailed;
  }
}

}  // namespace

void LineReader::discard_rest() {
  for (;;) {
    auto n = pipe_.read(buffer_.data(), buffer_.size());
    if (!n || *n == 0) return;
  }
}

void core_output_pump(platform::PipeReader pipe, platform::AppendFile file, App app) noexcept {
  try {
    LineReader reader(std::move(pipe));
    if (copy_lines(reader, file, app) == CopyEnd::StreamEnded) return;
    // The copy is over: the day's log and the page are let go at once. The pipe is still read to its end,
    // though, and what comes is dropped: with no reader left, the core's next write to this stream would
    // fail, and on POSIX end the core itself (SIGPIPE), while it is to go on running.
    file = platform::AppendFile();
    app = App();
    reader.discard_rest();
  } catch (...) {
    // Out of memory for a huge line: this stream's copy ends.
  }
}

Result<void> start_output_pump(platform::PipeReader pipe, platform::AppendFile file, App app) {
  try {
    std::thread(core_output_pump, std::move(pipe), std::move(file), std::move(app)).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("Failed to start output thread: ") + e.what());
  }
  return {};
}

}  // namespace orvane::core
