// The test program's own standard output and error swapped for a stream that takes nothing: a pipe whose
// reader is gone (a closed terminal, a launcher that ended), or a FIFO whose reader holds it open and never
// reads (a stopped terminal, a pager). POSIX only.
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace orvane::testing {

class UnreadStream {
 public:
  enum class Reader { Gone, Asleep };

  // Puts the stream on each of `fds` (1, 2) until dropped. SIGPIPE is ignored meanwhile, so that a write of
  // the test program itself (a failed expectation) fails instead of ending it.
  UnreadStream(Reader reader, std::initializer_list<int> fds) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe_action_);
    int writer = -1;
    if (reader == Reader::Gone) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) == 0) {
        ::close(ends[0]);
        writer = ends[1];
      }
    } else {
      const std::filesystem::path fifo = dir_.path() / "terminal";
      if (::mkfifo(fifo.c_str(), 0600) == 0) {
        reader_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      }
    }
    ok_ = writer >= 0;
    std::fflush(stdout);
    std::fflush(stderr);
    for (const int fd : fds) {
      saved_.emplace_back(fd, ::dup(fd));
      if (ok_) ok_ = ::dup2(writer, fd) == fd;
    }
    if (writer >= 0) ::close(writer);
  }

  UnreadStream(const UnreadStream&) = delete;
  UnreadStream& operator=(const UnreadStream&) = delete;

  // The reader goes first: a writer still held by the full stream (holding the lock of stdout, say) then
  // fails and lets go, and what is left in the buffers is dropped rather than waited for.
  ~UnreadStream() {
    if (reader_ >= 0) ::close(reader_);
    std::fflush(stdout);
    std::fflush(stderr);
    for (const auto& [fd, copy] : saved_) {
      ::dup2(copy, fd);
      ::close(copy);
    }
    ::sigaction(SIGPIPE, &old_pipe_action_, nullptr);
  }

  // Whether the stream is in place.
  bool ok() const { return ok_; }

  // An asleep reader wakes for a moment: everything waiting in the stream, which lets a blocked writer go
  // on.
  std::string drain() {
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    while (reader_ >= 0 && (n = ::read(reader_, buffer, sizeof buffer)) > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

 private:
  TempDir dir_{"orvane unread stream"};
  struct sigaction old_pipe_action_ {};
  std::vector<std::pair<int, int>> saved_;
  int reader_ = -1;
  bool ok_ = false;
};

}  // namespace orvane::testing

#endif
