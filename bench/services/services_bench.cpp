// Core supervision figures: how fast the output pumps drain a flooding core's lines into the day's log and
// on to the page's feed (and that none is lost from the file), and how the ICMP round trip, with the
// socket each call opens, compares with the system's ping on loopback at the same pace.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/icmp.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "services/output_pump.h"
#include "services/ping.h"
#include "services/supervisor.h"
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

    auto child = services::launch_core(fake_core(), config, true);
    if (!child || !file) {
      state.SkipWithError("the fake core or the log could not be opened");
      break;
    }
    if (!services::start_output_pumps(*child->take_stdout(), *child->take_stderr(), std::move(*file), app)) {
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

// The system's ping on loopback, 50 round trips `spacing` apart: the median of its "time=" figures in
// microseconds, or -1. By default it times the reply by the kernel's receive stamp; `user_to_user` ("-U")
// times it when the program has woken up and read it, as our figures do.
double system_ping_median_us(std::chrono::milliseconds spacing, bool user_to_user) {
  for (const char* path : {"/usr/bin/ping", "/bin/ping"}) {
    if (!fs::exists(path)) continue;
    const std::string interval = std::to_string(static_cast<double>(spacing.count()) / 1000.0);
    std::vector<std::string> args = {"-n", "-c", "50", "-i", interval, "127.0.0.1"};
    if (user_to_user) args.insert(args.begin(), "-U");
    auto run = platform::run_and_capture(path, args);
    if (!run || run->exit_code != 0) return -1;
    std::vector<double> times;
    for (size_t at = 0; (at = run->stdout_bytes.find("time=", at)) != std::string::npos; at += 5) {
      times.push_back(std::atof(run->stdout_bytes.c_str() + at + 5) * 1000.0);
    }
    return median(times);
  }
  return -1;
}

// One echo on a socket opened beforehand, as icmp_ping sends it: from just before the send until the
// thread that waits for the replies calls back, the span that icmp_ping's answer measures. In
// microseconds, or -1 when the echo failed.
double one_echo_us() {
  auto client = platform::IcmpClient::open();
  if (!client) return -1;
  auto answered = std::make_shared<std::promise<double>>();
  std::future<double> echo = answered->get_future();
  const auto sent = std::chrono::steady_clock::now();
  platform::start_echo(std::move(*client), platform::IpAddress::v4(127, 0, 0, 1), services::echo_reply_limit,
                       [sent, answered](platform::EchoOutcome reply) {
                         const std::chrono::duration<double, std::micro> took =
                             std::chrono::steady_clock::now() - sent;
                         answered->set_value(reply ? took.count() : -1);
                       });
  return echo.get();
}

// Our round trip on loopback beside the system's ping, both sending one echo every `spacing` (the
// argument, in milliseconds), so that both pay the same wake-ups from the same idle state. 50 rounds of
// each; every figure is a median in microseconds:
//   echo_us    one echo on a socket opened beforehand, from the send until the waiting thread's callback:
//              the span that icmp_ping answers;
//   call_us    one whole icmp_ping as a caller waits for it: the socket it opens and closes, the echo,
//              and the caller's wake-up;
//   system_us  the system's ping at the same spacing ("ping -i"), its own "time=" figures, stamped by the
//              kernel when the reply arrives: the floor, with no wake-up in it;
//   system_user_us  the same with "-U": stamped once the program has woken and read the reply, the span
//              that echo_us measures, and the figure to hold it against;
//   echo_minus_system_user_us, call_minus_system_user_us: what we add to that.
void BM_IcmpPingLoopbackAgainstSystemPing(benchmark::State& state) {
  const std::chrono::milliseconds spacing(state.range(0));
  services::DefaultInterfaceCache cache([] { return std::optional<std::string>("lo"); });
  std::vector<double> calls;
  std::vector<double> echoes;
  auto next = std::chrono::steady_clock::now();
  for (auto _ : state) {
    next += spacing;
    std::this_thread::sleep_until(next);
    const auto start = std::chrono::steady_clock::now();
    auto answer = services::icmp_ping("127.0.0.1", cache);
    const std::chrono::duration<double> call = std::chrono::steady_clock::now() - start;
    if (!answer) {
      state.SkipWithError(("icmp_ping failed: " + answer.error().text).c_str());
      return;
    }
    state.SetIterationTime(call.count());
    calls.push_back(call.count() * 1e6);

    next += spacing;
    std::this_thread::sleep_until(next);
    const double echo = one_echo_us();
    if (echo < 0) {
      state.SkipWithError("loopback did not answer, or no ICMP socket for this user");
      return;
    }
    echoes.push_back(echo);
  }
  const double system_user = system_ping_median_us(spacing, true);
  state.counters["echo_us"] = median(echoes);
  state.counters["call_us"] = median(calls);
  state.counters["system_us"] = system_ping_median_us(spacing, false);
  state.counters["system_user_us"] = system_user;
  state.counters["echo_minus_system_user_us"] = median(echoes) - system_user;
  state.counters["call_minus_system_user_us"] = median(calls) - system_user;
  state.SetLabel(
      "one echo every " + std::to_string(spacing.count()) +
      " ms on both sides; medians: echo_us = send to callback (icmp_ping's span), call_us = whole "
      "icmp_ping call, system_us = ping -i at the same spacing, kernel stamp (floor), system_user_us = "
      "the same with -U, stamped after wake-up like echo_us");
}
BENCHMARK(BM_IcmpPingLoopbackAgainstSystemPing)
    ->Arg(10)
    ->Arg(2)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
