// The copying of the core's output: one thread per stream reads it line by line, and the lines of both
// streams go, in the order read, through one buffer into the day's log and from there on to the page.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/append_file.h"
#include "platform/process.h"
#include "services/app.h"

namespace orvane::services {

// The size of each stream's line reader.
inline constexpr std::size_t output_reader_size = 8192;

// The day's log is written whenever this much output waits, and at the latest after the flush interval.
inline constexpr std::size_t output_flush_size = 64 * 1024;
inline constexpr std::chrono::milliseconds output_flush_interval{100};

// The day's core log's name for a date: "core-DD-MM-YYYY.log".
std::string core_log_file_name(const platform::LocalDate& date);

// Opens today's core log (local date) in `logs_dir` for appending, creating it when missing.
Result<platform::AppendFile> open_core_log(const std::filesystem::path& logs_dir);

// A line is held whole up to this size. A longer one goes to the day's log in pieces as it comes, and the
// page gets its head alone: the core's output costs bounded memory, whatever the core writes.
inline constexpr std::size_t output_line_hold = 1024 * 1024;

// The head of a line too long to hold that the page gets: more than the page shows of any line, so that
// the page cuts and marks it as it does every long line.
inline constexpr std::size_t output_page_head = 128 * 1024;

// Splits a byte stream into lines: the bytes up to the next line feed, or up to the end of the stream
// for a last line without one. Reads through a buffer of `output_reader_size` bytes; a line longer than
// that is still given whole, up to `hold` bytes. A longer line comes in pieces (Part) of about `hold`
// bytes and then its last bytes as its Line. A piece ends between two UTF-8 characters, so that each can
// be checked on its own, and a carriage return at its end waits for the next piece, since it may be the
// line ending's.
class LineReader {
 public:
  explicit LineReader(platform::PipeReader pipe, std::size_t hold = output_line_hold);

  enum class Outcome { Line, Part, End, Failed };
  // The next line into `line`, without its line feed and one carriage return before it. The view stays
  // valid until the next call, and a line feed follows it in memory, so that line and line feed can go
  // out in one write. Part: the next piece of a line too long to hold; the line goes on. Failed: the read
  // failed; the bytes gathered for the line are dropped, and a line that came in pieces ends there.
  Outcome next(std::string_view& line);

  // Whether a whole line waits in the buffer, so that next() gives it without reading.
  bool line_ready() const;

  // Reads the stream to its end (or a failed read) and drops what comes.
  void discard_rest();

 private:
  // Gives held_, now the whole line or a long line's last bytes, with a line feed after it.
  Outcome give_held(std::string_view& line);

  platform::PipeReader pipe_;
  const std::size_t hold_;
  std::string buffer_;
  std::size_t start_ = 0;   // first unread byte in buffer_
  std::size_t filled_ = 0;  // bytes of buffer_ that hold data
  std::string held_;        // a line that spans reads, with its line feed
  std::size_t given_ = 0;   // bytes at the front of held_ given out by the last call
  bool in_pieces_ = false;  // the line being read has been given in pieces
};

// Starts the copy of one core's output: a thread for each stream and one that writes what waits at
// least every `flush_interval`. Each line that is valid UTF-8 is appended with a line feed to `file` and
// then handed to the page (App::emit_log_lines); other lines are dropped. A line too long to hold goes to
// the file piece by piece, whole, while the other stream's lines wait behind it, and the page gets its
// head; when a piece turns out not to be UTF-8, the line ends in the file where it went wrong and the
// page gets none of it. The copy ends at the end of both streams, with what waits written, or at the
// first failed write or refused hand-over; after a failure the streams are still read to their end and
// dropped, so the core never writes into a pipe without a reader. Nothing is reported. Fails when no
// thread can be had.
Result<void> start_output_pumps(platform::PipeReader out, platform::PipeReader err, platform::AppendFile file,
                                App app, std::chrono::milliseconds flush_interval = output_flush_interval);

// Writes what waits in every running copy, at once; for the program's exit.
void flush_output_pumps() noexcept;

}  // namespace orvane::services
