// Core supervision figures: how fast the output pumps drain a flooding core's lines into the day's log and
// on to the page's feed (and that none is lost from the file), and how the ICMP round trip, with the
// socket each call opens, compares with the system's ping on loopback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/output_pump.h"
#include "core/ping.h"
#include "core/supervisor.h"
#include "platform/icmp.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/log_feed.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

fs::path fake_core() {
  return platform::running_executable_path().value_or(fs::path()).parent_path() / "bin" /
         ("orvane_core" + std::string(platform::executable_suffix()));
}

// A window shell without a window: the page's side of the real path. Each delivery it is asked for runs
// a frame later on its own "main loop" thread, which takes the batch, copies it as the window's loop does,
// and reports it run at once (a page that keeps up).
class HeadlessShell final : public shell::Shell {
 public:
  HeadlessShell() : Shell(1), loop_([this](std::stop_token stop) { run_loop(stop); }) {}
  ~HeadlessShell() override {
    loop_.request_stop();
    wake_.notify_all();
  }

  std::int64_t batches() const { return batches_; }
  std::int64_t lines_to_page() const { return lines_to_page_; }

  void post_to_main(std::function<void()> task) noexcept override { task(); }
  bool has_page_window(std::string_view) override { return true; }
  Result<bool> window_is_visible(std::string_view) override { return true; }
  Result<void> send_window_message(std::string_view, shell::WindowMessage) override { return {}; }
  void exit(int) override {}

 protected:
  Result<int> run_impl(shell::ShellContext) override { return 0; }
  void evaluate_in_pages_impl(const std::string&) override {}
  void schedule_log_delivery() noexcept override {
    std::lock_guard lock(mutex_);
    due_ = true;
    wake_.notify_all();
  }

 private:
  void run_loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      wake_.wait(lock, stop, [this] { return due_; });
      if (stop.stop_requested()) return;
      due_ = false;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
      const std::vector<std::string> batch = log_feed().take();
      if (!batch.empty()) {
        // The window's loop copies the lines once more, into the arguments of the page's function.
        std::vector<std::string> arguments(batch.begin(), batch.end());
        benchmark::DoNotOptimize(arguments.data());
        ++batches_;
        lines_to_page_ += static_cast<std::int64_t>(batch.size());
        if (log_feed().delivered()) schedule_log_delivery();
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool due_ = false;
  std::atomic<std::int64_t> batches_{0};
  std::atomic<std::int64_t> lines_to_page_{0};
  std::jthread loop_;
};

// Lines per second drained through both pumps, the day's log and the page's feed, from a core that
// writes `lines` lines on each stream as fast as it can in large writes; "lost_in_file" counts lines
// missing from the file (must be 0), "batches" the scripts the page would have run.
void BM_OutputPumpThroughput(benchmark::State& state) {
  const long long lines = state.range(0);
  const fs::path dir =
      fs::temp_directory_path() /
      ("orvane-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  const fs::path config = dir / "orvane_config.json";
  // A rate far beyond reach: the core writes as fast as it can format, 65536 lines a write.
  std::ofstream(config) << R"({"fake_core":{"flood":{"lines":)" << lines << R"(,"rate":1e12},"exit":0}})";
  std::int64_t in_file = 0;
  std::int64_t batches = 0;
  std::int64_t to_page = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(dir / "day.log");
    auto page = std::make_unique<HeadlessShell>();
    page->listeners().listen(shell::log_event_name, 1);
    auto copied = std::make_shared<std::atomic<std::int64_t>>(0);
    App app;
    app.emit_log_lines = [shell = page.get(), copied](std::string_view piece) {
      copied->fetch_add(std::count(piece.begin(), piece.end(), '\n'), std::memory_order_relaxed);
      return shell->emit_log_lines(piece);
    };
    auto file = platform::AppendFile::open(dir / "day.log");
    state.ResumeTiming();

    auto child = core::launch_core(fake_core(), config, true);
    if (!child || !file) {
      state.SkipWithError("the fake core or the log could not be opened");
      break;
    }
    if (!core::start_output_pumps(*child->take_stdout(), *child->take_stderr(), std::move(*file), app)) {
      state.SkipWithError("the pumps could not be started");
      break;
    }
    // Lines reach the page's feed only after the file has them.
    while (copied->load() < 2 * lines) std::this_thread::sleep_for(std::chrono::microseconds(200));
    (void)child->wait();

    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last batch
    batches += page->batches();
    to_page += page->lines_to_page();
    page.reset();
    std::ifstream log(dir / "day.log");
    in_file += std::count(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>(), '\n');
    state.ResumeTiming();
  }
  const std::int64_t written = 2LL * lines * state.iterations();
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsRate);
  state.counters["lost_in_file"] = static_cast<double>(written - in_file);
  state.counters["batches"] = static_cast<double>(batches) / static_cast<double>(state.iterations());
  state.counters["lines_to_page"] = static_cast<double>(to_page) / static_cast<double>(state.iterations());
  fs::remove_all(dir);
}
BENCHMARK(BM_OutputPumpThroughput)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The system's ping on loopback: the median of its 50 round trips, in microseconds, or -1.
double system_ping_median_us() {
  for (const char* path : {"/usr/bin/ping", "/bin/ping"}) {
    if (!fs::exists(path)) continue;
    auto run = platform::run_and_capture(path, {"-n", "-c", "50", "-i", "0.01", "127.0.0.1"});
    if (!run || run->exit_code != 0) return -1;
    std::vector<double> times;
    for (size_t at = 0; (at = run->stdout_bytes.find("time=", at)) != std::string::npos; at += 5) {
      times.push_back(std::atof(run->stdout_bytes.c_str() + at + 5) * 1000.0);
    }
    return median(times);
  }
  return -1;
}

// One icmp_ping to 127.0.0.1 per iteration, timed whole as a caller waits for it: the ICMP socket that each
// call opens and closes, the echo and the reply (icmp_ping, like ping, leaves loopback unbound). The
// counters give its median, the median of the echo alone on a socket opened beforehand (the span that
// icmp_ping's answer and ping's "time=" measure), what the socket costs, the system ping's median on the
// same loopback path, and the differences to it, all in microseconds.
void BM_IcmpPingLoopbackAgainstSystemPing(benchmark::State& state) {
  core::DefaultInterfaceCache cache([] { return std::optional<std::string>("lo"); });
  std::vector<double> calls;
  std::vector<double> echoes;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = core::icmp_ping("127.0.0.1", cache);
    const std::chrono::duration<double> call = std::chrono::steady_clock::now() - start;
    if (!answer) {
      state.SkipWithError(("icmp_ping failed: " + answer.error().text).c_str());
      return;
    }
    state.SetIterationTime(call.count());
    calls.push_back(call.count() * 1e6);

    auto client = platform::IcmpClient::open();
    if (!client) {
      state.SkipWithError("no ICMP socket for this user");
      return;
    }
    const auto sent = std::chrono::steady_clock::now();
    auto reply = client->echo(platform::IpAddress::v4(127, 0, 0, 1), core::echo_reply_limit);
    const std::chrono::duration<double> echo = std::chrono::steady_clock::now() - sent;
    if (!reply) {
      state.SkipWithError("loopback did not answer");
      return;
    }
    echoes.push_back(echo.count() * 1e6);
  }
  const double system = system_ping_median_us();
  state.counters["call_median_us"] = median(calls);
  state.counters["echo_median_us"] = median(echoes);
  state.counters["socket_us"] = median(calls) - median(echoes);
  state.counters["system_median_us"] = system;
  state.counters["call_minus_system_us"] = median(calls) - system;
  state.counters["echo_minus_system_us"] = median(echoes) - system;
}
BENCHMARK(BM_IcmpPingLoopbackAgainstSystemPing)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
