// HTTP GET with libcurl for the updater: http and https only (redirects included), bounded in time, rate
// and size; the body is held in memory or streamed to a sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::shell::plugins {

struct HttpLimits {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{0};  // zero: no limit on the whole transfer
  // The transfer is given up when it moves fewer than `low_speed_bytes` bytes per second for
  // `stall_timeout`: a server that trickles a byte now and then would otherwise hold the updater forever.
  std::uint32_t low_speed_bytes = 1024;
  std::chrono::seconds stall_timeout{30};
  std::uint64_t max_body = 1 << 20;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Observes a transfer as the body arrives. `started` runs once, before the first piece, with the length the
// server announced (none when it announced none); `chunk` runs for every piece with its size.
struct HttpProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
};

// True for an address that begins with "http://" or "https://" (in any letter case).
bool is_http_url(std::string_view url);

// Fetches `url`. A success status (2xx) answers the response; any other status, a transport failure, a body
// above the limit, a transfer below the low rate or an address of another scheme answers an error text.
Result<HttpResponse> http_get(const std::string& url, const HttpLimits& limits,
                              const HttpProgress* progress = nullptr);

// Receives the body piece by piece; an error ends the transfer, and its text becomes the request's.
using HttpSink = std::function<Result<void>(std::string_view piece)>;

// As http_get, but the body goes to `sink` as it arrives and is never held whole; answers the status.
Result<long> http_stream(const std::string& url, const HttpLimits& limits, const HttpSink& sink,
                         const HttpProgress* progress = nullptr);

}  // namespace orvane::shell::plugins
