// The updater's download of a large release from a loopback server that announces no length (the case
// where a body held in memory would grow without a known bound): how much the program grows while the
// release streams to its file. Prints, per run, the resident size before, the peak during the download,
// their difference, the floor (the same measurement around no download at all) and the rate.
//
//   download_bench [MEGABYTES [RUNS]]     defaults: 500 MB, 3 runs
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/plugins/minisign.h"
#include "shell/plugins/os_identity.h"
#include "shell/plugins/updater_plugin.h"

namespace {

using orvane::shell::plugins::UpdaterPlugin;
using orvane::shell::plugins::UpdaterSettings;

// "VmRSS" or "VmHWM" of this process, in kB.
long status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Starts the peak over again at the current size.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A signature file of the right form; the download never checks it.
std::string signature() {
  using orvane::shell::plugins::encode_base64;
  return "untrusted comment: bench\n" + encode_base64("ED" + std::string(72, '\1')) +
         "\ntrusted comment: bench\n" + encode_base64(std::string(64, '\2')) + "\n";
}

// Answers the manifest and then the release, `bytes` long, with no Content-Length; one connection each.
class Server {
 public:
  explicit Server(std::uint64_t bytes) : bytes_(bytes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Server() { ::close(listener_); }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Serves `count` requests on a thread of its own.
  std::thread serve(int count) {
    return std::thread([this, count] {
      for (int i = 0; i < count; ++i) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        char request[4096];
        const ssize_t n = ::recv(client, request, sizeof request, 0);
        const std::string head(request, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (head.find("GET /latest.json") != std::string::npos) {
          nlohmann::json manifest{{"version", "9.0.0"},
                                  {"platforms",
                                   {{orvane::shell::plugins::update_target(),
                                     {{"url", url("/release.bin")}, {"signature", signature()}}}}}};
          send_all(client, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(manifest.dump().size()) + "\r\n\r\n" + manifest.dump());
        } else {
          send_all(client, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
          const std::string piece(1 << 20, 'u');
          for (std::uint64_t sent = 0; sent < bytes_; sent += piece.size())
            if (!send_all(client, piece.substr(0, std::min<std::uint64_t>(piece.size(), bytes_ - sent))))
              break;
        }
        ::close(client);
      }
    });
  }

 private:
  static bool send_all(int socket, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::uint64_t bytes_;
  int listener_ = -1;
  int port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::stoull(argv[1]) : 500;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("download-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);
  std::filesystem::permissions(work, std::filesystem::perms::owner_all);

  std::printf("%-4s %12s %12s %12s %12s %10s\n", "run", "before kB", "peak kB", "growth kB", "floor kB",
              "MB/s");
  for (int run = 1; run <= runs; ++run) {
    Server server(megabytes << 20);
    UpdaterSettings settings = orvane::shell::plugins::default_updater_settings(
        {server.url("/latest.json")}, "", *orvane::config::parse_semantic_version("1.0.0"));
    settings.installed_program = [] {
      return orvane::Result<std::filesystem::path>(std::filesystem::path("/x"));
    };
    settings.work_dir = work / "cache";
    settings.download_limits.max_body = (megabytes + 1) << 20;
    UpdaterPlugin plugin(settings, nullptr, nullptr);
    std::thread serving = server.serve(2);
    auto update = plugin.check();
    if (!update || !update->is_object()) {
      std::fprintf(stderr, "check failed: %s\n",
                   update ? update->dump().c_str() : update.error().text.c_str());
      return 1;
    }
    // The floor: the same two readings with nothing in between.
    reset_peak();
    const long floor = status_kb("VmHWM") - status_kb("VmRSS");
    reset_peak();
    const long before = status_kb("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t received = 0;
    auto downloaded = plugin.download((*update)["rid"], [&](nlohmann::json message) {
      if (message["event"] == "Progress") received += message["data"]["chunkLength"].get<std::uint64_t>();
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = status_kb("VmHWM");
    serving.join();
    if (!downloaded || received != megabytes << 20) {
      std::fprintf(stderr, "download failed: %s\n", downloaded ? "short" : downloaded.error().text.c_str());
      return 1;
    }
    std::printf("%-4d %12ld %12ld %12ld %12ld %10.0f\n", run, before, peak, peak - before, floor,
                static_cast<double>(megabytes) / seconds);
  }
  std::filesystem::remove_all(work);
  return 0;
}
