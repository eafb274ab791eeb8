// The core's output on its way to the page: lines gathered from any thread wait here until the main loop
// hands them to the page in one batch, at most one batch a frame, and while the page is behind only the
// newest of them wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

// The event that carries one line of core output.
inline constexpr std::string_view log_event_name = "log";

// The page runs at most one batch of lines per frame (about 60 a second).
inline constexpr std::chrono::microseconds log_frame{16'000};

// How many lines wait for the page at most; the page shows no more than these either.
inline constexpr std::size_t log_backlog_lines = 1000;

// The longest line the page gets, in bytes; a longer one is cut and marked.
inline constexpr std::size_t page_line_limit = 64 * 1024;

// The line that takes the place of lines the page never got, followed by their number.
inline constexpr std::string_view skipped_lines_text = "… пропущено строк: ";

// Ends a line that was cut.
inline constexpr std::string_view cut_line_mark = " … [строка обрезана]";

// The line as the page gets it: at most page_line_limit bytes, cut at a character boundary and marked.
std::string page_line(std::string_view line);

class LogFeed {
 public:
  // Queues whole lines, each ended by a line feed. Only the newest log_backlog_lines wait; older ones are
  // counted as skipped. True: no delivery was under way, and the caller is to schedule one.
  bool push(std::string_view lines);

  // The next batch, oldest first: the note of the lines skipped since the last batch (when any), then the
  // lines that wait; never more than log_backlog_lines entries in all. When it is not empty, the batch is
  // under way until delivered(), and the next one is a frame away.
  std::vector<std::string> take();

  // How long a delivery scheduled at `now` waits for its take(): until a frame after the last batch was
  // taken, in whole milliseconds rounded up; none when that has passed. Any thread.
  std::chrono::milliseconds delivery_delay(std::chrono::steady_clock::time_point now) const noexcept;

  // The page has run the batch. True: more lines wait, and the caller is to schedule the next delivery.
  bool delivered();

  // Drops what waits, as for a page that has gone; a batch under way stays so.
  void clear();

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
  std::uint64_t skipped_ = 0;
  // A delivery is scheduled or a batch is under way: a later take() or delivered() will follow.
  bool scheduled_ = false;
  // When the last batch was taken; read without the lock, as a delivery is scheduled.
  std::atomic<std::chrono::steady_clock::time_point> last_batch_{};
};

}  // namespace orvane::shell
