// Core supervision figures: how fast the output pumps copy a flooding core's lines (and that none is lost),
// and how the ICMP round trip compares with the system's ping on loopback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/output_pump.h"
#include "core/ping.h"
#include "core/supervisor.h"
#include "platform/icmp.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

fs::path fake_core() {
  return platform::running_executable_path().value_or(fs::path()).parent_path() / "bin" /
         ("orvane_core" + std::string(platform::executable_suffix()));
}

// Lines per second through both pumps of a core that writes `lines` lines on each stream as fast as it
// can; "lost" counts lines that reached neither the page nor the file (must be 0).
void BM_OutputPumpThroughput(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const fs::path dir =
      fs::temp_directory_path() /
      ("orvane-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  const fs::path config = dir / "orvane_config.json";
  std::ofstream(config) << R"({"fake_core":{"flood":{"lines":)" << lines << R"(},"exit":0}})";
  std::int64_t copied = 0;
  std::int64_t in_file = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(dir / "day.log");
    std::atomic<std::int64_t> events{0};
    App app;
    app.emit_event = [&events](std::string_view, std::optional<std::string_view>) -> Result<void> {
      events.fetch_add(1, std::memory_order_relaxed);
      return {};
    };
    auto file = platform::AppendFile::open(dir / "day.log");
    state.ResumeTiming();

    auto child = core::launch_core(fake_core(), config, true);
    if (!child || !file) {
      state.SkipWithError("the fake core or the log could not be opened");
      break;
    }
    std::thread out(core::core_output_pump, *child->take_stdout(), *file->duplicate(), app);
    std::thread err(core::core_output_pump, *child->take_stderr(), *file->duplicate(), app);
    out.join();
    err.join();
    (void)child->wait();

    state.PauseTiming();
    copied += events.load();
    std::ifstream log(dir / "day.log");
    in_file += std::count(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>(), '\n');
    state.ResumeTiming();
  }
  const std::int64_t written = 2LL * lines * state.iterations();
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(copied), benchmark::Counter::kIsRate);
  state.counters["lost_events"] = static_cast<double>(written - copied);
  state.counters["lost_in_file"] = static_cast<double>(written - in_file);
  fs::remove_all(dir);
}
BENCHMARK(BM_OutputPumpThroughput)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// One echo to 127.0.0.1 per iteration, timed over the same span that icmp_ping measures (from just before
// the send to the reply), 50 times; the counters give the median, the system ping's median and the
// difference, all in microseconds, and icmp_ping's own answer in milliseconds.
void BM_IcmpLoopbackMinusSystemPing(benchmark::State& state) {
  std::vector<double> ours;
  for (auto _ : state) {
    auto client = platform::IcmpClient::open();
    if (!client) {
      state.SkipWithError("no ICMP socket for this user");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    auto reply = client->echo(platform::IpAddress::v4(127, 0, 0, 1), core::echo_reply_limit);
    const std::chrono::duration<double> span = std::chrono::steady_clock::now() - start;
    if (!reply) {
      state.SkipWithError("loopback did not answer");
      return;
    }
    state.SetIterationTime(span.count());
    ours.push_back(span.count() * 1e6);
  }
  core::DefaultInterfaceCache cache([] { return std::optional<std::string>("lo"); });
  const double system = system_ping_median_us();
  state.counters["ours_median_us"] = median(ours);
  state.counters["system_median_us"] = system;
  state.counters["minus_system_us"] = median(ours) - system;
  state.counters["icmp_ping_answer_ms"] =
      static_cast<double>(core::icmp_ping("127.0.0.1", cache).value_or(~0ull));
}
BENCHMARK(BM_IcmpLoopbackMinusSystemPing)->Iterations(50)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
