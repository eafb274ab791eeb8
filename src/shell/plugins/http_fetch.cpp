// HTTP GET with libcurl for the updater.
#include "shell/plugins/http_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace orvane::shell::plugins {
namespace {

bool curl_ready() {
  // curl_global_init is not safe to race with other threads starting transfers; run it once.
  static std::once_flag once;
  // Kept across calls: if the first initialisation fails, every later call reports failure without
  // trying again.
  static CURLcode status = CURLE_FAILED_INIT;
  std::call_once(once, [] { status = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return status == CURLE_OK;
}

// State shared between http_stream and the receive callback through CURLOPT_WRITEDATA. Its
// pointers refer to http_stream's arguments and are used only during one curl_easy_perform.
struct Transfer {
  CURL* curl = nullptr;
  const HttpLimits* limits = nullptr;
  const HttpProgress* progress = nullptr;
  const HttpSink* sink = nullptr;
  std::uint64_t received = 0;
  bool started = false;
  bool too_large = false;
  std::optional<Error> sink_error;

  // The started flag makes progress->started run once, whether from the first piece or, for an
  // empty body, from http_stream after the transfer. A length of -1 from curl means none was
  // announced.
  void start() {
    if (started) return;
    started = true;
    if (progress == nullptr || !progress->started) return;
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    progress->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                  : std::nullopt);
  }
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Checked before the sink sees the piece, so the sink never receives more than max_body bytes in
  // all. With the default 1048576 and 1048000 bytes already received, a 1000-byte piece gives
  // 1049000 and ends the transfer.
  if (transfer.received + length > transfer.limits->max_body) {
    transfer.too_large = true;
    return 0;  // any other count than `length` makes curl end the transfer
  }
  // Only the final answer's body reaches here (failed statuses end the transfer first), so its headers,
  // and its announced length, are known by now.
  transfer.start();
  // The sink's failure is stored so that http_stream reports the sink's own text instead of curl's
  // generic write error.
  if (auto taken = (*transfer.sink)(std::string_view(data, length)); !taken) {
    transfer.sink_error = taken.error();
    return 0;
  }
  transfer.received += length;
  if (transfer.progress != nullptr && transfer.progress->chunk) transfer.progress->chunk(length);
  return length;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

bool is_http_url(std::string_view url) {
  std::string head(url.substr(0, 8));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  return head.starts_with("http://") || head.starts_with("https://");
}

Result<long> http_stream(const std::string& url, const HttpLimits& limits, const HttpSink& sink,
                         const HttpProgress* progress) {
  if (!is_http_url(url)) return fail("Only http and https addresses are allowed: " + url);
  if (!curl_ready()) return fail("The HTTP library could not be initialised");
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("The HTTP library could not be initialised");

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.limits = &limits;
  transfer.progress = progress;
  transfer.sink = &sink;
  char error_buffer[CURL_ERROR_SIZE] = {};

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Redirects may not lead to file://, ftp:// or anything else that libcurl could speak.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  // A status of 400 or above ends the transfer with CURLE_HTTP_RETURNED_ERROR before any body is
  // written.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name resolution
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
  // Lets curl refuse early when the announced length is too large. receive's own count covers a
  // body with no announced length.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Orvane-Updater");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);

  const CURLcode result = curl_easy_perform(handle);
  // Read even on failure so that the status can be named in the error text. It stays 0 when no
  // response arrived.
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // The flags set in receive are checked first, because a 0 returned there makes curl end with a
  // write error that would hide the real cause.
  if (transfer.sink_error) return fail("Request to " + url + " failed: " + transfer.sink_error->text);
  if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED)
    return fail("Request to " + url + " failed: the answer is larger than " +
                std::to_string(limits.max_body) + " bytes");
  if (result == CURLE_HTTP_RETURNED_ERROR)
    return fail("Request to " + url + " failed: the server answered with status " + std::to_string(status));
  // curl reports a stalled transfer as a timeout with this text; say what the limit was.
  if (result == CURLE_OPERATION_TIMEDOUT && std::string_view(error_buffer).starts_with("Operation too slow"))
    return fail("Request to " + url + " failed: the server sent less than " +
                std::to_string(limits.low_speed_bytes) + " bytes per second for " +
                std::to_string(limits.stall_timeout.count()) + " seconds");
  if (result != CURLE_OK) {
    const std::string reason = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
    return fail("Request to " + url + " failed: " + reason);
  }
  // A transfer can end without error and still carry a status outside 2xx, such as a 3xx answer
  // that curl did not follow.
  if (status < 200 || status > 299)
    return fail("Request to " + url + " failed: the server answered with status " + std::to_string(status));
  transfer.start();  // an empty body never reached `receive`
  return status;
}

Result<HttpResponse> http_get(const std::string& url, const HttpLimits& limits,
                              const HttpProgress* progress) {
  HttpResponse response;
  // Appends each piece, so the whole answer is held in memory, bounded by max_body.
  const HttpSink collect = [&response](std::string_view piece) -> Result<void> {
    response.body.append(piece);
    return {};
  };
  response.status = TRY(http_stream(url, limits, collect, progress));
  return response;
}

}  // namespace orvane::shell::plugins
