// The copying of the core's output: one thread per stream, line by line into the day's log and the page.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "core/app.h"
#include "platform/append_file.h"
#include "platform/process.h"

namespace orvane::core {

// The size of each stream's line reader.
inline constexpr std::size_t output_reader_size = 8192;

// The day's core log's name for a date: "core-DD-MM-YYYY.log".
std::string core_log_file_name(const platform::LocalDate& date);

// Opens today's core log (local date) in `logs_dir` for appending, creating it when missing.
Result<platform::AppendFile> open_core_log(const std::filesystem::path& logs_dir);

// Splits a byte stream into lines: the bytes up to the next line feed, or up to the end of the stream
// for a last line without one. Reads through a buffer of `output_reader_size` bytes; a line longer than
// that is still given whole.
class LineReader {
 public:
  explicit LineReader(platform::PipeReader pipe);

  enum class Outcome { Line, End, Failed };
  // The next line into `line`, without its line feed and one carriage return before it. Failed: the
  // read failed; the bytes gathered for the line are dropped.
  Outcome next(std::string& line);

  // Reads the stream to its end (or a failed read) and drops what comes.
  void discard_rest();

 private:
  platform::PipeReader pipe_;
  std::string buffer_;
  std::size_t start_ = 0;   // first unread byte in buffer_
  std::size_t filled_ = 0;  // bytes of buffer_ that hold data
};

// The body of one copying thread. Each line that is valid UTF-8 is appended with a line feed to `file`
// and then sent as the event "log"; other lines are dropped. The copy ends at the end of the stream or at
// the first failed write or event, releasing the file and the application handle; after a failure the
// rest of the stream is read and dropped, so the core never writes into a pipe without a reader. Nothing
// is reported.
void core_output_pump(platform::PipeReader pipe, platform::AppendFile file, App app) noexcept;

// Starts core_output_pump on a new detached thread. Fails when no thread can be had.
Result<void> start_output_pump(platform::PipeReader pipe, platform::AppendFile file, App app);

}  // namespace orvane::core
