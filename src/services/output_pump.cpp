// The copying of the core's output: a reader thread per stream, one buffer, and a thread that writes it.
#include "services/output_pump.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace orvane::services {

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

// The length of the longest start of `bytes` that does not end inside a UTF-8 character: a lead byte
// near the end whose character isn't complete yet stays out, with its continuation bytes.
std::size_t character_boundary(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

}  // namespace

LineReader::LineReader(platform::PipeReader pipe, std::size_t hold)
    : pipe_(std::move(pipe)), hold_(hold), buffer_(output_reader_size, '\0') {}

LineReader::Outcome LineReader::next(std::string_view& line) {
  held_.erase(0, given_);
  given_ = 0;
  if (held_.empty() && !in_pieces_) release_if_large(held_);
  for (;;) {
    if (start_ == filled_) {
      auto n = pipe_.read(buffer_.data(), buffer_.size());
      if (!n) {
        held_.clear();
        in_pieces_ = false;
        start_ = filled_ = 0;
        return Outcome::Failed;
      }
      if (*n == 0) {
        if (held_.empty() && !in_pieces_) return Outcome::End;
        // A last line without a line feed keeps a carriage return that it ends with: only the line
        // feed's own carriage return belongs to the line ending.
        return give_held(line);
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
      start_ = filled_;
      // A line of `hold_` bytes is still held whole, with its line ending's carriage return.
      if (held_.size() - (held_.back() == '\r' ? 1 : 0) <= hold_) continue;
      // Too long to hold: what there is goes out as a piece, up to a character that is still incomplete
      // or a carriage return that may yet turn out to be the line ending's.
      std::size_t piece = character_boundary(held_);
      if (piece > 0 && held_[piece - 1] == '\r') --piece;
      in_pieces_ = true;
      given_ = piece;
      line = std::string_view(held_.data(), piece);
      return Outcome::Part;
    }
    std::size_t length = static_cast<std::size_t>(static_cast<const char*>(feed) - begin);
    start_ += length + 1;
    if (held_.empty() && !in_pieces_) {
      // The line lies in the buffer. A carriage return before the line feed becomes the line feed that
      // follows the view.
      if (length > 0 && begin[length - 1] == '\r') begin[--length] = '\n';
      line = std::string_view(begin, length);
      return Outcome::Line;
    }
    held_.append(begin, length);
    if (!held_.empty() && held_.back() == '\r') held_.pop_back();
    return give_held(line);
  }
}

LineReader::Outcome LineReader::give_held(std::string_view& line) {
  held_.push_back('\n');
  given_ = held_.size();
  in_pieces_ = false;
  line = std::string_view(held_.data(), held_.size() - 1);
  return Outcome::Line;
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
// and the page see the same order, and the page only lines that are in the file. A line too long to hold
// is written through as it comes; until it ends, the file is its stream's alone, and the other stream's
// lines wait in the buffer.
class Capture {
 public:
  // Which stream a call comes from.
  enum Stream { Out, Err, Nobody };

  Capture(platform::AppendFile file, App app, std::chrono::milliseconds interval)
      : file_(std::move(file)), app_(std::move(app)), interval_(interval) {
    buffer_.reserve(output_flush_size);
  }

  // Adds whole lines, each ended by a line feed. While the other stream writes a long line through, they
  // wait; once a long line's worth waits, the caller waits too, and its core may then have to wait for
  // its writes (memory stays bounded). False once the copy has failed.
  bool add(std::string_view lines) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] {
      return failed_ || through_ == Nobody || buffer_.empty() ||
             buffer_.size() + lines.size() <= output_line_hold;
    });
    if (failed_) return false;
    // A large piece goes out as it is, after what waits, without a copy into the buffer.
    if (through_ == Nobody && lines.size() >= output_flush_size) return flush_locked() && write_locked(lines);
    buffer_.append(lines);
    if (buffer_.size() >= output_flush_size) return flush_locked();
    return true;
  }

  // The next bytes of a long line of `stream`, to the file alone; the first ones after what waits, and
  // after the other stream's long line, when there is one.
  bool write_through(Stream stream, std::string_view bytes) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return failed_ || through_ == Nobody || through_ == stream; });
    if (through_ == Nobody) {
      if (!flush_locked()) return false;
      through_ = stream;
    }
    if (failed_) return false;
    if (!file_.append(bytes)) fail_locked();
    return !failed_;
  }

  // Ends the long line being written through with `last` (its last bytes and line feed) and hands
  // `page_lines` to the page; then what waited behind it goes out.
  bool end_through(std::string_view last, std::string_view page_lines) {
    std::lock_guard lock(mutex_);
    through_ = Nobody;
    room_.notify_all();
    if (failed_) return false;
    if (!file_.append(last) || (!page_lines.empty() && !hand_on_locked(page_lines))) {
      fail_locked();
      return false;
    }
    return flush_locked();
  }

  void flush() {
    std::lock_guard lock(mutex_);
    (void)flush_locked();
  }

  // A stream's reader has ended; after the last one the rest is written and the writing thread ends.
  void pump_ended(Stream stream) {
    std::lock_guard lock(mutex_);
    if (through_ == stream) {
      // Ended in the middle of a long line (out of memory): the line ends where it stands, so that the
      // lines after it stand on their own.
      through_ = Nobody;
      room_.notify_all();
      if (!failed_ && !file_.append("\n")) fail_locked();
    }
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
  // What waits stays while a long line is written through, which it would split. At the program's exit
  // that loses it; the other stream's lines of that moment only.
  bool flush_locked() {
    if (failed_ || buffer_.empty() || through_ != Nobody) return !failed_;
    const bool written = write_locked(buffer_);
    release_if_large(buffer_);
    room_.notify_all();
    return written;
  }

  // The file first, then the page, so the page never shows a line that the file lacks.
  bool write_locked(std::string_view lines) {
    const bool copied = file_.append(lines) && hand_on_locked(lines);
    if (!copied) fail_locked();
    return copied;
  }

  bool hand_on_locked(std::string_view lines) { return app_.emit_log_lines && app_.emit_log_lines(lines); }

  void fail_locked() {
    failed_ = true;
    buffer_.clear();
    release_locked();
    room_.notify_all();
  }

  // The day's log and the page are let go as soon as nothing more goes to them.
  void release_locked() {
    file_ = platform::AppendFile();
    app_ = App();
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  std::condition_variable room_;  // the buffer has room again, or no long line is being written
  std::string buffer_;
  platform::AppendFile file_;
  App app_;
  const std::chrono::milliseconds interval_;
  int pumps_ = 2;
  Stream through_ = Nobody;  // the stream whose long line is being written through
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

// A line too long to hold, on its way: its pieces go to the file as they come, each checked as UTF-8,
// and its head is kept for the page.
class LongLine {
 public:
  explicit LongLine(Capture::Stream stream) : stream_(stream) {}

  bool open() const { return state_ != State::Closed; }

  // The next piece. False once the copy has failed.
  bool add(Capture& capture, std::string_view piece) {
    if (state_ == State::Dropping) return true;
    if (const std::size_t valid = valid_utf8_prefix(piece); valid < piece.size()) {
      // Not UTF-8 within what was held: the line is dropped, as a short one would be. Later on, the line
      // stops in the file where it went wrong, and the page gets none of it.
      const bool written = state_ == State::Writing;
      state_ = State::Dropping;
      return !written ||
             (capture.write_through(stream_, piece.substr(0, valid)) && end(capture, "\n", false));
    }
    if (state_ == State::Closed) {
      state_ = State::Writing;
      head_.assign(utf8_prefix(piece, output_page_head));
      head_.push_back('\n');
    }
    return capture.write_through(stream_, piece);
  }

  // Ends the line with `last`, its last bytes, which a line feed follows in memory.
  bool close(Capture& capture, std::string_view last) {
    const State state = std::exchange(state_, State::Closed);
    if (state != State::Writing) return true;
    const std::size_t valid = valid_utf8_prefix(last);
    if (valid == last.size()) return end(capture, std::string_view(last.data(), last.size() + 1), true);
    return capture.write_through(stream_, last.substr(0, valid)) && end(capture, "\n", false);
  }

 private:
  enum class State { Closed, Writing, Dropping };

  bool end(Capture& capture, std::string_view last, bool whole) {
    const bool ended = capture.end_through(last, whole ? std::string_view(head_) : std::string_view());
    std::string().swap(head_);
    return ended;
  }

  const Capture::Stream stream_;
  State state_ = State::Closed;
  std::string head_;  // with a line feed
};

// Reads one stream's lines into the capture, gathering what one read brings into one hand-over.
void copy_lines(LineReader& reader, Capture& capture, Capture::Stream stream) {
  std::string block;
  block.reserve(output_flush_size);
  LongLine long_line(stream);
  std::string_view line;
  bool failed_before = false;
  for (;;) {
    const LineReader::Outcome outcome = reader.next(line);
    if (outcome == LineReader::Outcome::End) break;
    if (outcome == LineReader::Outcome::Failed) {
      // One failed read costs the line being read; a long line ends where it stands. A pipe that fails
      // again right away won't recover; ending here keeps the thread from spinning on it.
      if (!long_line.close(capture, std::string_view("\n", 0))) return;
      if (failed_before) break;
      failed_before = true;
      continue;
    }
    failed_before = false;
    if (outcome == LineReader::Outcome::Part) {
      // What this stream gathered goes first.
      if (!block.empty() && !capture.add(block)) return;
      block.clear();
      if (!long_line.add(capture, line)) return;
      continue;
    }
    if (long_line.open()) {
      if (!long_line.close(capture, line)) return;
    } else if (is_valid_utf8(line)) {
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

void pump(platform::PipeReader pipe, std::shared_ptr<Capture> capture, Capture::Stream stream) noexcept {
  try {
    LineReader reader(std::move(pipe));
    copy_lines(reader, *capture, stream);
    capture->pump_ended(stream);
    // After a failed copy the pipe is still read to its end, and what comes is dropped: with no reader
    // left, the core's next write to this stream would fail, and on POSIX end the core itself (SIGPIPE),
    // while it is to go on running.
    reader.discard_rest();
  } catch (...) {
    // Out of memory: this stream's copy ends.
    capture->pump_ended(stream);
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
      std::thread(pump, std::move(*pipes[i]), capture, i == 0 ? Capture::Out : Capture::Err).detach();
    } catch (const std::exception& e) {
      // The streams without a reader end their part here, so that the writing thread ends too.
      for (std::size_t j = i; j < std::size(pipes); ++j) capture->pump_ended(Capture::Nobody);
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

}  // namespace orvane::services
