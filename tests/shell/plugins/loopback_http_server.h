// A tiny HTTP/1.1 server on 127.0.0.1 for the updater's tests: fixed answers by request path, one connection
// at a time, each closed after its answer.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

struct HttpAnswer {
  HttpAnswer(int status_code, std::string content, bool announce = true)
      : status(status_code), body(std::move(content)), announce_length(announce) {}

  int status;
  std::string body;
  bool announce_length;  // false: no Content-Length, the end of the connection ends the body
  // How the body goes out: in pieces of `piece` bytes with `pause` after each, and the connection closed
  // after `cut_after` bytes (a server that stops half-way).
  std::size_t piece = 16384;
  std::chrono::milliseconds pause{0};
  std::size_t cut_after = std::string::npos;
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer();  // listens on an ephemeral port of 127.0.0.1
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  void answer(const std::string& path, HttpAnswer answer);
  // "http://127.0.0.1:PORT" + path
  std::string url(const std::string& path) const;
  // The paths requested so far, in order.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void serve_one(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, HttpAnswer> answers_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace orvane::test
