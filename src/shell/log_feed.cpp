// The core's output on its way to the page.
#include "shell/log_feed.h"

#include <algorithm>

#include "base/utf8.h"

namespace orvane::shell {

std::string page_line(std::string_view line) {
  if (line.size() <= page_line_limit) return std::string(line);
  std::string out(utf8_prefix(line, page_line_limit - cut_line_mark.size()));
  out += cut_line_mark;
  return out;
}

bool LogFeed::push(std::string_view lines) {
  // Only the newest lines of the piece can stay: find where they begin, and count the rest.
  std::size_t begin = lines.size();
  std::size_t kept = 0;
  while (begin > 0 && kept < log_backlog_lines) {
    const std::size_t feed = begin >= 2 ? lines.rfind('\n', begin - 2) : std::string_view::npos;
    begin = feed == std::string_view::npos ? 0 : feed + 1;
    ++kept;
  }
  const auto dropped = static_cast<std::uint64_t>(std::count(lines.begin(), lines.begin() + begin, '\n'));

  std::lock_guard lock(mutex_);
  skipped_ += dropped;
  for (std::size_t at = begin; at < lines.size();) {
    const std::size_t feed = lines.find('\n', at);
    const std::size_t end = feed == std::string_view::npos ? lines.size() : feed;
    if (lines_.size() == log_backlog_lines) {
      lines_.pop_front();
      ++skipped_;
    }
    lines_.push_back(page_line(lines.substr(at, end - at)));
    at = end + 1;
  }
  if (scheduled_ || lines_.empty()) return false;
  scheduled_ = true;
  return true;
}

std::vector<std::string> LogFeed::take() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> batch;
  if (lines_.empty()) {
    scheduled_ = false;
    return batch;
  }
  batch.reserve(lines_.size());
  if (skipped_ > 0) {
    // The note takes the place of the oldest line: a batch never holds more entries than the page keeps,
    // so the note is never the one the page lets go.
    if (lines_.size() == log_backlog_lines) {
      lines_.pop_front();
      ++skipped_;
    }
    batch.push_back(std::string(skipped_lines_text) + std::to_string(skipped_));
  }
  skipped_ = 0;
  std::move(lines_.begin(), lines_.end(), std::back_inserter(batch));
  lines_.clear();
  last_batch_ = std::chrono::steady_clock::now();
  return batch;
}

std::chrono::milliseconds LogFeed::delivery_delay(std::chrono::steady_clock::time_point now) const noexcept {
  const std::chrono::steady_clock::time_point due = last_batch_.load() + log_frame;
  if (due <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(due - now);
}

bool LogFeed::delivered() {
  std::lock_guard lock(mutex_);
  scheduled_ = !lines_.empty();
  return scheduled_;
}

void LogFeed::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
  skipped_ = 0;
}

}  // namespace orvane::shell
