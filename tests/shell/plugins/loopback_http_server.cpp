// A tiny HTTP/1.1 server on 127.0.0.1 for the updater's tests.
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace orvane::test {
namespace {

// Any status not listed gets the generic phrase "Status"; clients here read the numeric code, not
// the phrase.
std::string reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

// Loops because send may accept only part of the buffer; MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the test process.
bool send_all(int socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;  // the client went away; nothing to tell it
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Port 0 lets the kernel choose a free port, and getsockname then reads back the one it chose.
LoopbackHttpServer::LoopbackHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // The thread starts only after the listener is bound and port_ is known, so url() is valid as
  // soon as the constructor returns.
  thread_ = std::thread([this] { serve(); });
}

// stopping_ is set before the shutdown, so the failed accept sends serve() back to a loop check
// that ends it; the join comes before close so the thread never uses a closed descriptor.
LoopbackHttpServer::~LoopbackHttpServer() {
  stopping_ = true;
  // Wakes the blocked accept.
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

// A later answer for the same path replaces the earlier one.
void LoopbackHttpServer::answer(const std::string& path, HttpAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.insert_or_assign(path, std::move(answer));
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttpServer::serve() {
  while (!stopping_) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept, including the one caused by the destructor's shutdown, just loops back to
    // the stopping_ check.
    if (client < 0) continue;
    // Connections are served strictly one after another on this thread.
    serve_one(client);
    ::close(client);
  }
}

void LoopbackHttpServer::serve_one(int client) {
  std::string request;
  char buffer[4096];
  // Reads only up to the blank line that ends the headers; any request body is ignored.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    // A client that closes or errors before finishing its headers gets no answer at all.
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // "GET /path HTTP/1.1"
  const std::size_t path_start = request.find(' ') + 1;
  // The path is the text between the first and second spaces, query included: "GET /a?b HTTP/1.1"
  // gives "/a?b".
  const std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);

  HttpAnswer answer(404, "not found");
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(path);
    // The answer is copied under the lock, so answer() may change the table while this response is
    // being sent.
    if (auto found = answers_.find(path); found != answers_.end()) answer = found->second;
  }
  std::string head =
      "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) + "\r\n";
  head += "Connection: close\r\n";
  // A 204 gets neither a length nor a body.
  if (answer.announce_length && answer.status != 204)
    head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  head += "\r\n";
  send_all(client, head);
  if (answer.status != 204) {
    // In pieces, so that the client sees the body arrive in more than one chunk.
    const std::size_t end = std::min(answer.body.size(), answer.cut_after);
    // Checking stopping_ lets the destructor interrupt a slow, paused body instead of waiting for
    // all of it.
    for (std::size_t offset = 0; offset < end && !stopping_; offset += answer.piece) {
      if (!send_all(client, answer.body.substr(offset, std::min(answer.piece, end - offset)))) break;
      if (answer.pause.count() > 0) std::this_thread::sleep_for(answer.pause);
    }
  }
  ::shutdown(client, SHUT_WR);
}

}  // namespace orvane::test
