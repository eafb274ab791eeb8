// The copying of the core's output: a reader thread per stream, one buffer, and a thread that writes it.
#include "core/output_pump.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/utf8.h"

namespace orvane::core {

std::string core_log_file_name(const platform::LocalDate& date) {
  char name[32];
  std::snprintf(name, sizeof name, "core-%02d-%02d-%04d.log", date.day, date.month, date.year);
  return name;
}

Result<platform::AppendFile> open_core_log(const std::filesystem::path& logs_dir) {
  // The date is taken once, at the start: a core running past midnight keeps writing to the file of the
  // day it started. The folder is opened from the one above it, so a link put at the folder's name is not
  // followed either.
  return platform::AppendFile::open(logs_dir.parent_path(),
                                    logs_dir.filename() / core_log_file_name(platform::local_date_today()));
}

namespace {

// Memory kept for a long line or a large write is given back once it is this big.
constexpr std::size_t kept_capacity = 1024 * 1024;

void release_if_large(std::string& text) {
  if (text.capacity() > kept_capacity) std::string().swap(text);
  text.clear();
}

}  // namespace

LineReader::LineReader(platform::PipeReader pipe)
    : pipe_(std::move(pipe)), buffer_(output_reader_size, '\0') {}

LineReader::Outcome LineReader::next(std::string_view& line) {
  release_if_large(held_);
  bool holding = false;
  for (;;) {
    if (start_ == filled_) {
      auto n = pipe_.read(buffer_.data(), buffer_.size());
      if (!n) {
        held_.clear();
        start_ = filled_ = 0;
        return Outcome::Failed;
      }
      if (*n == 0) {
        if (!holding) return Outcome::End;
        // A last line without a line feed keeps a carriage return that it ends with: only the line
        // feed's own carriage return belongs to the line ending.
        held_.push_back('\n');
        line = std::string_view(held_.data(), held_.size() - 1);
        return Outcome::Line;
      }
      start_ = 0;
      filled_ = *n;
    }
    char* begin = buffer_.data() + start_;
    const std::size_t available = filled_ - start_;
    const void* feed = std::memchr(begin, '\n', available);
    if (feed == nullptr) {
      // No line end in the buffer: keep what there is and read on, so a long line stays whole.
      held_.append(begin, available);
      holding = true;
      start_ = filled_;
      continue;
    }
    std::size_t length = static_cast<std::size_t>(static_cast<const char*>(feed) - begin);
    start_ += length + 1;
    if (!holding) {
      // The line lies in the buffer. A carriage return before the line feed becomes the line feed that
      // follows the view.
      if (length > 0 && begin[length - 1] == '\r') begin[--length] = '\n';
      line = std::string_view(begin, length);
      return Outcome::Line;
    }
    held_.append(begin, length);
    if (held_.back() == '\r') held_.pop_back();
    held_.push_back('\n');
    line = std::string_view(held_.data(), held_.size() - 1);
    return Outcome::Line;
  }
}

bool LineReader::line_ready() const {
  return std::memchr(buffer_.data() + start_, '\n', filled_ - start_) != nullptr;
}

void LineReader::discard_rest() {
  for (;;) {
    auto n = pipe_.read(buffer_.data(), buffer_.size());
    if (!n || *n == 0) return;
  }
}

namespace {

// What both streams of one core share: the buffer of lines not yet written, the day's log and the page.
// Lines enter in the order read; the buffer is written whole and then handed to the page, so the file
// and the page see the same order, and the page only lines that are in the file.
class Capture {
 public:
  Capture(platform::AppendFile file, App app, std::chrono::milliseconds interval)
      : file_(std::move(file)), app_(std::move(app)), interval_(interval) {
    buffer_.reserve(output_flush_size);
  }

  // Adds whole lines, each ended by a line feed. False once the copy has failed.
  bool add(std::string_view lines) {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    // A large piece goes out as it is, after what waits, without a copy into the buffer.
    if (lines.size() >= output_flush_size) return flush_locked() && write_locked(lines);
    buffer_.append(lines);
    if (buffer_.size() >= output_flush_size) return flush_locked();
    return true;
  }

  void flush() {
    std::lock_guard lock(mutex_);
    (void)flush_locked();
  }

  // A stream's reader has ended; after the last one the rest is written and the writing thread ends.
  void pump_ended() {
    std::lock_guard lock(mutex_);
    if (--pumps_ > 0) return;
    (void)flush_locked();
    release_locked();
    ended_.notify_all();
  }

  // The body of the writing thread.
  void write_periodically() {
    std::unique_lock lock(mutex_);
    while (pumps_ > 0) {
      if (ended_.wait_for(lock, interval_, [this] { return pumps_ == 0; })) break;
      (void)flush_locked();
    }
  }

 private:
  bool flush_locked() {
    if (failed_ || buffer_.empty()) return !failed_;
    const bool written = write_locked(buffer_);
    release_if_large(buffer_);
    return written;
  }

  // The file first, then the page, so the page never shows a line that the file lacks.
  bool write_locked(std::string_view lines) {
    const bool copied = file_.append(lines) && app_.emit_log_lines && app_.emit_log_lines(lines);
    if (!copied) {
      failed_ = true;
      buffer_.clear();
      release_locked();
    }
    return copied;
  }

  // The day's log and the page are let go as soon as nothing more goes to them.
  void release_locked() {
    file_ = platform::AppendFile();
    app_ = App();
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  std::string buffer_;
  platform::AppendFile file_;
  App app_;
  const std::chrono::milliseconds interval_;
  int pumps_ = 2;
  bool failed_ = false;
};

// The running copies, for the flush at exit.
struct Captures {
  std::mutex mutex;
  std::vector<std::weak_ptr<Capture>> running;
};

Captures& captures() {
  // Never destroyed: the exit flush may run while other threads still copy.
  static auto* all = new Captures;
  return *all;
}

void remember(const std::shared_ptr<Capture>& capture) {
  Captures& all = captures();
  std::lock_guard lock(all.mutex);
  std::erase_if(all.running, [](const std::weak_ptr<Capture>& c) { return c.expired(); });
  all.running.push_back(capture);
}

// Reads one stream's lines into the capture, gathering what one read brings into one hand-over.
void copy_lines(LineReader& reader, Capture& capture) {
  std::string block;
  block.reserve(output_flush_size);
  std::string_view line;
  bool failed_before = false;
  for (;;) {
    const LineReader::Outcome outcome = reader.next(line);
    if (outcome == LineReader::Outcome::End) break;
    if (outcome == LineReader::Outcome::Failed) {
      // One failed read costs the line being read. A pipe that fails again right away won't recover;
      // ending here keeps the thread from spinning on it.
      if (failed_before) break;
      failed_before = true;
      continue;
    }
    failed_before = false;
    if (is_valid_utf8(line)) {
      const std::string_view record(line.data(), line.size() + 1);  // with its line feed
      if (!block.empty() && block.size() + record.size() > output_flush_size) {
        if (!capture.add(block)) return;
        block.clear();
      }
      if (record.size() >= output_flush_size) {
        if (!capture.add(record)) return;
      } else {
        block.append(record);
      }
    }
    // Before the reader waits for more, what it gathered goes on.
    if (!block.empty() && !reader.line_ready()) {
      if (!capture.add(block)) return;
      block.clear();
    }
  }
  (void)capture.add(block);
}

void pump(platform::PipeReader pipe, std::shared_ptr<Capture> capture) noexcept {
  try {
    LineReader reader(std::move(pipe));
    copy_lines(reader, *capture);
    capture->pump_ended();
    // After a failed copy the pipe is still read to its end, and what comes is dropped: with no reader
    // left, the core's next write to this stream would fail, and on POSIX end the core itself (SIGPIPE),
    // while it is to go on running.
    reader.discard_rest();
  } catch (...) {
    // Out of memory for a huge line: this stream's copy ends.
    capture->pump_ended();
  }
}

}  // namespace

Result<void> start_output_pumps(platform::PipeReader out, platform::PipeReader err, platform::AppendFile file,
                                App app, std::chrono::milliseconds flush_interval) {
  auto capture = std::make_shared<Capture>(std::move(file), std::move(app), flush_interval);
  platform::PipeReader* pipes[] = {&out, &err};
  try {
    remember(capture);
    std::thread([capture] { capture->write_periodically(); }).detach();
  } catch (const std::exception& e) {
    return fail(std::string("Failed to start output thread: ") + e.what());
  }
  for (std::size_t i = 0; i < std::size(pipes); ++i) {
    try {
      std::thread(pump, std::move(*pipes[i]), capture).detach();
    } catch (const std::exception& e) {
      // The streams without a reader end their part here, so that the writing thread ends too.
      for (std::size_t j = i; j < std::size(pipes); ++j) capture->pump_ended();
      return fail(std::string("Failed to start output thread: ") + e.what());
    }
  }
  return {};
}

void flush_output_pumps() noexcept {
  try {
    Captures& all = captures();
    std::lock_guard lock(all.mutex);
    for (const std::weak_ptr<Capture>& running : all.running) {
      if (std::shared_ptr<Capture> capture = running.lock()) capture->flush();
    }
  } catch (...) {
    // Nothing more can be saved.
  }
}

}  // namespace orvane::core
