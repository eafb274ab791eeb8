// The control commands driven with the fake core: start, stop and status, the runtime configuration, the
// core's command line and environment, the output capture into the day's log and the page, and cleanup.
#include "commands/control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "../fixtures/core_harness.h"
#include "../support/small_tmpfs.h"
#include "../support/unread_stream.h"
#include "commands/core.h"
#include "platform/append_file.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "services/output_pump.h"
#include "services/supervisor.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace orvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingApp;
using ::testing::StartsWith;
using testing::TempDir;

constexpr std::string_view control = "[orvane_app_lib::commands::control]";

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A core left over by a failed test would make every later start "Already running".
    (void)commands::stop_vpn(app());
    baseline_ = testing::open_descriptors();
  }
  void TearDown() override {
    (void)commands::stop_vpn(app());
    // Every test ends with the core's pipes and log handles closed again: the output pumps end once the
    // core is gone, and nothing else may stay open.
    EXPECT_TRUE(testing::wait_until([&] { return testing::open_descriptors() == baseline_; }))
        << "left open: " << ::testing::PrintToString(testing::open_descriptors());
  }

  const App& app() const { return recorder_.app(); }
  fs::path profile_file(const std::string& id) const { return data_.path() / "profiles" / (id + ".json"); }
  fs::path runtime_config() const { return data_.path() / "orvane_config.json"; }
  fs::path record_file() const { return data_.path() / "record.json"; }
  fs::path day_log() const {
    return data_.path() / "logs" / services::core_log_file_name(platform::local_date_today());
  }

  // Tells the fake core to write down how it was started.
  nlohmann::json recording(nlohmann::json behaviour = nlohmann::json::object()) const {
    behaviour["record_to"] = platform::path_text(record_file());
    return behaviour;
  }

  // A profile file whose configuration holds `behaviour` for the fake core.
  void write_profile(const std::string& id, const nlohmann::json& behaviour) const {
    const nlohmann::json profile = {{"name", "test"}, {"login", ""}, {"config", {{"fake_core", behaviour}}}};
    testing::write_bytes(profile_file(id), profile.dump());
  }

  // Starts the fake core with `behaviour` and answers its process id.
  std::uint32_t start(const nlohmann::json& behaviour, bool logging) {
    std::filesystem::remove(record_file());
    write_profile("p", recording(behaviour));
    auto started = commands::start_vpn(app(), "p", logging);
    EXPECT_TRUE(started.has_value()) << started.error().text;
    const nlohmann::json record = testing::read_core_record(record_file());
    EXPECT_TRUE(record.is_object()) << "the fake core wrote no record";
    return record.is_object() ? record["pid"].get<std::uint32_t>() : 0;
  }

  TempDir data_;
  RecordingApp recorder_{data_.path()};
  std::set<std::string> baseline_;
};

TEST_F(ControlTest, StartWritesSortedConfigAndStartsCoreWithItsCommandLineAndVariable) {
  testing::LogCapture log;
  // Members out of order, a repeated key, doubles written as 1e2, 1.5E-07 and beyond the integers, and an
  // empty array.
  const std::string record_path = nlohmann::json(platform::path_text(record_file())).dump();
  testing::write_bytes(
      profile_file("p1"),
      R"({"name":"n","config":{"route":{"rules":[]},"dns":{"servers":[1e2,1.5E-07,18446744073709551616]},)"
      R"("log":{"level":"info","level":"warn"},"outbounds":[],"fake_core":{"record_to":)" +
          record_path + "}}}");
#ifndef _WIN32
  // A descriptor that some library left inheritable must not reach the core.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
#endif
  auto started = commands::start_vpn(app(), "p1", false);
#ifndef _WIN32
  ::close(stray);
#endif
  ASSERT_TRUE(started.has_value()) << started.error().text;

  const nlohmann::json record = testing::read_core_record(record_file());
  ASSERT_TRUE(record.is_object());
  const std::string config_text = platform::path_text(runtime_config());
  EXPECT_EQ(record["args"], nlohmann::json({platform::path_text(testing::fake_core_path()), "run",
                                            "--disable-color", "-c", config_text}));
  EXPECT_EQ(record["env"], "true");
#ifndef _WIN32
  EXPECT_EQ(record["fds"], nlohmann::json({0, 1, 2}));
  EXPECT_EQ(fs::status(runtime_config()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_EQ(testing::read_bytes(runtime_config()),
            "{\n"
            "  \"dns\": {\n"
            "    \"servers\": [\n"
            "      100.0,\n"
            "      1.5e-7,\n"
            "      1.8446744073709552e19\n"
            "    ]\n"
            "  },\n"
            "  \"fake_core\": {\n"
            "    \"record_to\": " +
                record_path +
                "\n"
                "  },\n"
                "  \"log\": {\n"
                "    \"level\": \"warn\"\n"
                "  },\n"
                "  \"outbounds\": [],\n"
                "  \"route\": {\n"
                "    \"rules\": []\n"
                "  }\n"
                "}");
  EXPECT_EQ(record["config"], testing::read_bytes(runtime_config()));
  EXPECT_THAT(recorder_.state_events(), ElementsAre("vpn_connected"));

  const std::string pid = std::to_string(record["pid"].get<std::uint32_t>());
  EXPECT_THAT(log.records(),
              ElementsAre(std::string(control) + "[INFO] creating config file from " +
                              commands::quoted_path_text(platform::path_text(profile_file("p1"))) + " to " +
                              commands::quoted_path_text(config_text),
                          std::string(control) + "[INFO] running core process with config " + config_text,
                          "[orvane_app_lib::core::executable][INFO] path to core executable file: " +
                              platform::path_text(testing::fake_core_path()),
                          std::string(control) + "[INFO] Core process spawned with pid " + pid));

  ASSERT_TRUE(commands::stop_vpn(app()).has_value());
  EXPECT_THAT(recorder_.state_events(), ElementsAre("vpn_connected", "vpn_disconnected"));
  // A stop that was asked for carries no exit code.
  EXPECT_EQ(recorder_.events().back(), (testing::Event{"vpn_disconnected", std::nullopt}));
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(record["pid"].get<std::uint32_t>()); }))
      << "the killed core was not reaped";
}

TEST_F(ControlTest, SecondStartAnswersAlreadyRunningAndChangesNothing) {
  start(nlohmann::json::object(), false);
  const std::string config_before = testing::read_bytes(runtime_config());
  testing::LogCapture log;
  write_profile("other", {{"something", "else"}});

  auto again = commands::start_vpn(app(), "other", false);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text, "Already running");
  EXPECT_EQ(testing::read_bytes(runtime_config()), config_before);
  EXPECT_THAT(log.records(), IsEmpty());
  EXPECT_THAT(recorder_.state_events(), ElementsAre("vpn_connected"));
  EXPECT_TRUE(commands::status_vpn(app()));
}

TEST_F(ControlTest, CoreThatEndsByItselfIsNoticedAtOnce) {
  testing::LogCapture log;
  const std::uint32_t pid = start({{"exit", 3}}, false);

  // Nobody asks: the waiter reaps the core, logs its end and tells the page once.
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(pid); })) << "zombie left behind";
  ASSERT_TRUE(testing::wait_until([&] { return recorder_.state_events().size() == 2; }));
  EXPECT_THAT(recorder_.state_events(), ElementsAre("vpn_connected", "vpn_disconnected"));
  // The page is told the exit code, so it can say why the connection ended.
  EXPECT_EQ(recorder_.events().back(), (testing::Event{"vpn_disconnected", "3"}));
  EXPECT_THAT(log.records(), ::testing::Contains(std::string(control) + "[WARN] Core process " +
                                                 std::to_string(pid) + " ended by itself with exit code 3"));

  // The slot is empty: status answers false without a second event, and a start starts.
  EXPECT_FALSE(commands::status_vpn(app()));
  EXPECT_FALSE(commands::stop_vpn(app()).has_value());
  start(nlohmann::json::object(), false);
  EXPECT_TRUE(commands::status_vpn(app()));
  EXPECT_THAT(recorder_.state_events(), ElementsAre("vpn_connected", "vpn_disconnected", "vpn_connected"));
}

// Stop and status race the waiter for a core that ends at once: whichever comes first takes it out of the
// slot, and exactly one "vpn_disconnected" follows each start.
TEST_F(ControlTest, StopOrStatusRacingTheEndOfTheCoreGiveOneEventPerCore) {
  constexpr int cycles = 12;
  // The end carries the exit code unless a stop that succeeded came first.
  std::vector<std::optional<std::string>> texts;
  for (int i = 0; i < cycles; ++i) {
    const std::uint32_t pid = start({{"exit", 0}}, false);
    std::optional<std::string> text = "0";
    if (i % 2 == 0) {
      auto stopped = commands::stop_vpn(app());
      EXPECT_TRUE(stopped || stopped.error().text == "Not running") << stopped.error().text;
      if (stopped) text.reset();
    } else {
      (void)commands::status_vpn(app());
    }
    texts.push_back(text);
    ASSERT_TRUE(testing::wait_until([&] { return testing::process_gone(pid); })) << "zombie left behind";
    // The waiter's watch closes when the waiter is done.
    ASSERT_TRUE(testing::wait_until([&] { return testing::open_descriptors() == baseline_; }));
    EXPECT_FALSE(commands::status_vpn(app()));
  }
  std::vector<std::string> expected;
  for (int i = 0; i < cycles; ++i) {
    expected.push_back("vpn_connected");
    expected.push_back("vpn_disconnected");
  }
  EXPECT_EQ(recorder_.state_events(), expected);
  std::vector<std::optional<std::string>> seen;
  for (const testing::Event& event : recorder_.events()) {
    if (event.name == "vpn_disconnected") seen.push_back(event.text);
  }
  EXPECT_EQ(seen, texts);
}

TEST_F(ControlTest, StopWithoutCoreAnswersNotRunning) {
  auto first = commands::stop_vpn(app());
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().text, "Not running");

  start(nlohmann::json::object(), false);
  ASSERT_TRUE(commands::stop_vpn(app()).has_value());
  auto second = commands::stop_vpn(app());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text, "Not running");
  EXPECT_FALSE(commands::status_vpn(app()));
  EXPECT_THAT(recorder_.state_events(), ElementsAre("vpn_connected", "vpn_disconnected"));
}

TEST_F(ControlTest, StartStopCycleLeavesNoDescriptorThreadOrZombie) {
  testing::LogCapture log;  // its file stays open throughout, so it belongs to the baseline
  const std::set<std::string> before = testing::open_descriptors();
  const std::uint32_t pid = start({{"writes", {{{"text", "hello\n"}}}}}, true);
  ASSERT_TRUE(testing::wait_until([&] { return recorder_.log_events().size() == 1; }));
  ASSERT_TRUE(commands::stop_vpn(app()).has_value());
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(pid); })) << "zombie left behind";
  // The pumps close their pipe and file once they see the end of the stream.
  EXPECT_TRUE(testing::wait_until([&] { return testing::open_descriptors() == before; }))
      << ::testing::PrintToString(testing::open_descriptors());
}

#ifndef _WIN32
TEST_F(ControlTest, FailedExitCheckKeepsCoreAndFailedKillEmptiesSlot) {
  testing::LogCapture log;
  const std::set<std::string> before = testing::open_descriptors();
  const std::uint32_t pid = start(nlohmann::json::object(), false);
  {
    // Someone else reaps our child: from now on the system knows no such child of ours. Under the slot's
    // lock, so that the waiter on the core's end can't collect it first.
    std::lock_guard lock(services::core_process().mutex);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(static_cast<pid_t>(pid), &status, 0), static_cast<pid_t>(pid));
  }
  // The waiter finds the check failing too, and leaves the core to status.
  ASSERT_TRUE(testing::wait_until([&] { return testing::open_descriptors() == before; }));
  log.clear();

  EXPECT_TRUE(commands::status_vpn(app()));
  EXPECT_THAT(log.records(), ElementsAre(std::string(control) + "[ERROR] failed to check process: " +
                                         platform::os_error_text(ECHILD)));
  auto stopped = commands::stop_vpn(app());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().text, "Kill failed: " + platform::os_error_text(ESRCH));
  EXPECT_THAT(recorder_.state_events(), ElementsAre("vpn_connected"));
  EXPECT_EQ(commands::stop_vpn(app()).error().text, "Not running");
}
#endif

// One profile that is refused before anything starts.
struct RefusedCase {
  std::string name;
  std::string id;
  std::optional<std::string> file;  // the profile file's bytes, when there is one
  std::string answer;
  friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }
};

class RefusedProfileTest : public ControlTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedProfileTest, AnswersStartsNothingAndLeavesRuntimeConfig) {
  const RefusedCase& c = GetParam();
  testing::LogCapture log;
  fs::create_directories(data_.path() / "profiles");
  if (c.file) testing::write_bytes(profile_file(c.id), *c.file);
  // Files where an id that escapes "profiles" would lead: none of them may be read.
  const std::string valid = R"({"name":"n","config":{}})";
  for (const char* escape : {"escape.json", "profiles/..json", "profiles/...json", "profiles/sub/p.json"}) {
    testing::write_bytes(data_.path() / escape, valid);
  }

  auto started = commands::start_vpn(app(), c.id, true);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text, c.answer);
  EXPECT_FALSE(fs::exists(runtime_config()));
  EXPECT_FALSE(fs::exists(data_.path() / "logs"));
  EXPECT_THAT(recorder_.events(), IsEmpty());
  ASSERT_FALSE(log.records().empty());
  EXPECT_EQ(log.records().back(), std::string(control) + "[ERROR] " + c.answer);
  EXPECT_FALSE(commands::status_vpn(app()));
}

std::vector<RefusedCase> refused_cases() {
  const std::string not_found = "Failed to read profile: " + platform::os_error_text(2);
  return {
      {"Missing", "absent", std::nullopt, not_found},
      {"EmptyIdLooksForDotJson", "", std::nullopt, not_found},
      {"NotUtf8", "p", std::string("{\"name\":\"\xff\",\"config\":{}}"),
       "Failed to read profile: stream did not contain valid UTF-8"},
      {"NoName", "p", std::string("{}"), "Invalid profile JSON: missing field `name` at line 1 column 2"},
      {"ByteOrderMark", "p", std::string("\xEF\xBB\xBF{\"name\":\"n\",\"config\":{}}"),
       "Invalid profile JSON: expected value at line 1 column 1"},
      {"EmptyFile", "p", std::string(""),
       "Invalid profile JSON: EOF while parsing a value at line 1 column 0"},
      {"ParentDirectory", "../escape", std::nullopt, "Failed to read profile: Invalid profile id: ../escape"},
      {"Subdirectory", "sub/p", std::nullopt, "Failed to read profile: Invalid profile id: sub/p"},
      {"Backslash", "sub\\p", std::nullopt, "Failed to read profile: Invalid profile id: sub\\p"},
      {"Dot", ".", std::nullopt, "Failed to read profile: Invalid profile id: ."},
      {"DotDot", "..", std::nullopt, "Failed to read profile: Invalid profile id: .."},
      {"DrivePrefix", "c:p", std::nullopt, "Failed to read profile: Invalid profile id: c:p"},
      {"Nul", std::string("p\0x", 3), std::nullopt,
       "Failed to read profile: Invalid profile id: " + std::string("p\0x", 3)},
  };
}

INSTANTIATE_TEST_SUITE_P(RefusedProfiles, RefusedProfileTest, ::testing::ValuesIn(refused_cases()),
                         [](const auto& info) { return info.param.name; });

#ifndef _WIN32
// A profile that is a link (leading outside, where a valid profile waits) or a FIFO (which would hold the
// core lock while waiting for a writer) is refused before anything is read.
TEST_F(ControlTest, ProfileThatIsNoRegularFileInsideIsRefusedAtOnce) {
  const TempDir outside;
  testing::write_bytes(outside.path() / "p.json", R"({"name":"n","config":{}})");
  fs::create_directories(data_.path() / "profiles");
  fs::create_symlink(outside.path() / "p.json", profile_file("link"));
  ASSERT_EQ(::mkfifo(profile_file("fifo").c_str(), 0600), 0);
  const std::pair<const char*, std::string> cases[] = {
      {"link", "Failed to read profile: " + platform::os_error_text(ELOOP)},
      {"fifo", "Failed to read profile: Not a regular file"},
  };
  for (const auto& [id, answer] : cases) {
    const auto began = std::chrono::steady_clock::now();
    auto started = commands::start_vpn(app(), id, false);
    ASSERT_FALSE(started.has_value()) << id;
    EXPECT_EQ(started.error().text, answer);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << id;
    EXPECT_FALSE(fs::exists(runtime_config())) << id;
    EXPECT_FALSE(commands::status_vpn(app()));
  }
}
#endif

#ifndef _WIN32
// What may already stand at the runtime configuration's name: a FIFO that someone reads (it would get the
// server's credentials, and with no reader the start would wait for one), or a link leading outside. Each is
// replaced by the file; nothing is written through it.
TEST_F(ControlTest, RuntimeConfigReplacesAFifoOrALinkAtItsName) {
  const TempDir outside;
  testing::write_bytes(outside.path() / "elsewhere", "theirs");
  for (const char* kind : {"fifo", "link"}) {
    SCOPED_TRACE(kind);
    int reader = -1;
    if (std::string_view(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(runtime_config().c_str(), 0600), 0);
      reader = ::open(runtime_config().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    } else {
      fs::create_symlink(outside.path() / "elsewhere", runtime_config());
    }
    start(nlohmann::json::object(), false);
    ASSERT_TRUE(commands::stop_vpn(app()).has_value());
    if (reader >= 0) {
      char byte = 0;
      EXPECT_LE(::read(reader, &byte, 1), 0) << "the configuration went into the FIFO";
      ::close(reader);
    }
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(runtime_config())));
    EXPECT_EQ(nlohmann::json::parse(testing::read_bytes(runtime_config())),
              nlohmann::json({{"fake_core", recording()}}));
    fs::remove(runtime_config());
  }
  EXPECT_EQ(testing::read_bytes(outside.path() / "elsewhere"), "theirs");
}

// A disk too full for the new configuration leaves the last one whole, and nothing of the attempt behind.
TEST_F(ControlTest, FullDiskLeavesTheLastRuntimeConfigWhole) {
  const testing::SmallTmpfs disk(data_.path(), 64);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  testing::write_bytes(runtime_config(), "{\"last\": true}");
  // Larger than the page the old file holds, so that truncating it wouldn't make room enough.
  write_profile("p", recording({{"padding", std::string(20000, 'x')}}));
  disk.fill();
  auto started = commands::start_vpn(app(), "p", false);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text, "Failed to write runtime config: " + platform::os_error_text(ENOSPC));
  EXPECT_EQ(testing::read_bytes(runtime_config()), "{\"last\": true}");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data_.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("filler", "orvane_config.json", "profiles"));
  EXPECT_THAT(recorder_.events(), IsEmpty());
  EXPECT_FALSE(commands::status_vpn(app()));
}
#endif

#ifndef _WIN32
// Without logging the core's output goes nowhere that could hold it up: the program's own outputs may be a
// pipe whose reader has gone (the elevation launcher's), where a core would die at its first line.
TEST_F(ControlTest, WithoutLoggingTheCoreOutlivesOutputsThatNobodyReads) {
  const fs::path wrote = data_.path() / "wrote";
  std::uint32_t pid = 0;
  {
    testing::UnreadStream outputs(testing::UnreadStream::Reader::Gone, {1, 2});
    ASSERT_TRUE(outputs.ok());
    pid = start({{"writes",
                  {{{"stream", "stderr"}, {"text", "outbound 192.0.2.1:443\n"}, {"repeat", 100}},
                   {{"stream", "stdout"}, {"text", "started\n"}},
                   {{"touch", platform::path_text(wrote)}}}}},
                false);
  }
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(wrote) || testing::process_ended(pid); }));
  EXPECT_TRUE(fs::exists(wrote)) << "the core ended at its first line";
  EXPECT_FALSE(testing::process_ended(pid));
  EXPECT_TRUE(commands::status_vpn(app()));
}

// A standard output that nobody reads (a stopped terminal, a pager) holds up neither a caller that logs
// nor the commands, not even while the waiter logs a core's end under the slot's lock.
TEST_F(ControlTest, UnreadStandardOutputHoldsUpNoCommand) {
  testing::LogCapture log;
  std::atomic<bool> done{false};
  std::atomic<bool> running = true;
  bool answered = false;
  {
    testing::UnreadStream terminal(testing::UnreadStream::Reader::Asleep, {1});
    ASSERT_TRUE(terminal.ok());
    std::thread caller([&] {
      const std::string padding(1024, 'p');
      for (int i = 0; i < 1000; ++i) log::emit_log_record(log::Level::Info, "test", padding);
      const std::uint32_t pid = start({{"exit", 3}}, false);
      EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(pid); }));
      running = commands::status_vpn(app());
      done = true;
    });
    // Generous: a held caller never gets there at all.
    answered = testing::wait_until([&] { return done.load(); }, std::chrono::seconds(10));
    // A held caller goes on once the stream is read.
    testing::wait_until([&] {
      terminal.drain();
      return done && log::wait_for_terminal_copy(std::chrono::milliseconds(0));
    });
    caller.join();
  }
  EXPECT_TRUE(answered) << "the unread standard output held up the log or the commands";
  EXPECT_FALSE(running);
  EXPECT_THAT(recorder_.state_events(), ElementsAre("vpn_connected", "vpn_disconnected"));
}
#endif

TEST_F(ControlTest, UnwritableRuntimeConfigStartsNothing) {
  fs::create_directories(runtime_config());  // a directory where the file should go
  write_profile("p", recording());
  auto started = commands::start_vpn(app(), "p", false);
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error().text, StartsWith("Failed to write runtime config: "));
  EXPECT_FALSE(fs::exists(record_file()));
  EXPECT_THAT(recorder_.events(), IsEmpty());
  EXPECT_FALSE(commands::status_vpn(app()));
}

TEST_F(ControlTest, WithoutLoggingNoLogIsCreated) {
  start({{"writes", {{{"text", "unseen\n"}}}}}, false);
  EXPECT_FALSE(fs::exists(data_.path() / "logs"));
  EXPECT_THAT(recorder_.log_events(), IsEmpty());
}

// The lines of one stream, in order, out of the day's log or the events (the two streams interleave).
std::vector<std::string> lines_of(const std::vector<std::string>& lines, bool from_stderr) {
  std::vector<std::string> picked;
  for (const std::string& line : lines) {
    if ((line.rfind("err", 0) == 0) == from_stderr) picked.push_back(line);
  }
  return picked;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1) {
    lines.push_back(text.substr(start, feed - start));
  }
  EXPECT_EQ(start, text.size()) << "the log doesn't end with a line feed";
  return lines;
}

TEST_F(ControlTest, OutputReachesDayLogAndPageLineByLine) {
  testing::write_bytes(day_log(), "earlier line\n");
  const std::string long_line(1 << 20, 'x');
  const nlohmann::json writes = {
      {{"text", "a\r\nb\n"}},
      {{"stream", "stderr"}, {"text", "err one\n"}},
      {{"text", "\n"}},
      {{"hex", testing::to_hex("bad \xff\xfe line\n")}},
      {{"text", "c\r\r\n"}},
      {{"stream", "stderr"}, {"text", "err two\r\n"}},
      {{"text", long_line + "\n"}},
      {{"text", "last without feed"}},
  };
  const std::uint32_t pid = start({{"writes", writes}, {"exit", 0}}, true);
  ASSERT_TRUE(testing::wait_until([&] { return recorder_.log_events().size() == 8; }))
      << ::testing::PrintToString(recorder_.log_events());
  ASSERT_TRUE(testing::wait_until([&] { return testing::process_ended(pid); }));

  const std::vector<std::string> stdout_lines = {"a", "b", "", "c\r", long_line, "last without feed"};
  const std::vector<std::string> stderr_lines = {"err one", "err two"};
  EXPECT_EQ(lines_of(recorder_.log_events(), false), stdout_lines);
  EXPECT_EQ(lines_of(recorder_.log_events(), true), stderr_lines);

  std::vector<std::string> logged = split_lines(testing::read_bytes(day_log()));
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.front(), "earlier line");
  logged.erase(logged.begin());
  EXPECT_EQ(lines_of(logged, false), stdout_lines);
  EXPECT_EQ(lines_of(logged, true), stderr_lines);
}

TEST_F(ControlTest, StartsOfOneDayAppendToOneLog) {
  const std::uint32_t first = start({{"writes", {{{"text", "first run\n"}}}}, {"exit", 0}}, true);
  ASSERT_TRUE(testing::wait_until([&] { return recorder_.log_events().size() == 1; }));
  ASSERT_TRUE(testing::wait_until([&] { return testing::process_ended(first); }));
  EXPECT_FALSE(commands::status_vpn(app()));
  start({{"writes", {{{"text", "second run\n"}}}}, {"exit", 0}}, true);
  ASSERT_TRUE(testing::wait_until([&] { return recorder_.log_events().size() == 2; }));
  EXPECT_TRUE(testing::wait_until([&] {
    return testing::read_bytes(day_log()) == "first run\nsecond run\n";
  })) << testing::read_bytes(day_log());
}

TEST_F(ControlTest, RefusedEventEndsThatStreamsCopyButNotTheCore) {
  recorder_.refuse_events();
  const fs::path alive = data_.path() / "still alive";
  // "one" and "two" reach the day's log together, then the page refuses them; "three" comes after the
  // copy has ended, is never copied, and writing it must not harm the core.
  const nlohmann::json writes = {{{"text", "one\ntwo\n"}},
                                 {{"pause_ms", 300}},
                                 {{"text", "three\n"}},
                                 {{"touch", platform::path_text(alive)}}};
  start({{"writes", writes}}, true);
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(alive); }))
      << "the core died writing after the copy ended";
  EXPECT_TRUE(commands::status_vpn(app()));
  ASSERT_TRUE(commands::stop_vpn(app()).has_value());
  ASSERT_TRUE(testing::wait_until([&] { return testing::open_descriptors() == baseline_; }));
  EXPECT_EQ(testing::read_bytes(day_log()), "one\ntwo\n");
}

#ifndef _WIN32
TEST_F(ControlTest, FailedWriteEndsThatStreamsCopyWithoutEvents) {
  // Every write to the day's log fails: the logs folder is a full disk.
  const testing::SmallTmpfs disk(day_log().parent_path(), 16);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  disk.fill();
  const fs::path alive = data_.path() / "still alive";
  const nlohmann::json writes = {{{"text", "one\ntwo\n"}},
                                 {{"stream", "stderr"}, {"text", "three\n"}},
                                 {{"pause_ms", 300}},
                                 {{"text", "four\n"}},
                                 {{"stream", "stderr"}, {"text", "five\n"}},
                                 {{"touch", platform::path_text(alive)}}};
  start({{"writes", writes}}, true);
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(alive); }))
      << "the core died writing after the copy ended";
  ASSERT_TRUE(commands::stop_vpn(app()).has_value());
  ASSERT_TRUE(testing::wait_until([&] { return testing::open_descriptors() == baseline_; }));
  EXPECT_THAT(recorder_.log_events(), IsEmpty());
  EXPECT_EQ(testing::read_bytes(day_log()), "");
}

// A day's log whose last line a kill or a full disk cut short gets its line feed before the next run's
// lines, so no two runs' lines are joined.
TEST_F(ControlTest, ATornLastLineOfTheDaysLogIsEndedFirst) {
  testing::write_bytes(day_log(), "whole\ntorn li");
  start({{"writes", {{{"text", "next run\n"}}}}, {"exit", 0}}, true);
  ASSERT_TRUE(testing::wait_until([&] { return recorder_.log_events().size() == 1; }));
  EXPECT_TRUE(testing::wait_until([&] {
    return testing::read_bytes(day_log()) == "whole\ntorn li\nnext run\n";
  })) << testing::read_bytes(day_log());
}

// What may stand at the day's log's name, or at the logs folder's: a FIFO (with a reader, which would get
// the core's output; without one, the start would wait), a link to a file outside or a link to a folder.
// The start is refused at once and its core ended; nothing outside is written.
TEST_F(ControlTest, DaysLogThatIsNoRegularFileInsideIsRefused) {
  const TempDir outside;
  testing::write_bytes(outside.path() / "elsewhere.log", "theirs\n");
  const std::string loop = "Failed to create log file: " + platform::os_error_text(ELOOP);
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string answer;
  };
  int reader = -1;
  const Case cases[] = {
      {"fifo with a reader",
       [&] {
         ASSERT_EQ(::mkfifo(day_log().c_str(), 0600), 0);
         reader = ::open(day_log().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       },
       "Failed to create log file: Not a regular file"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(day_log().c_str(), 0600), 0); },
       "Failed to create log file: Not a regular file"},
      {"link to a file", [&] { fs::create_symlink(outside.path() / "elsewhere.log", day_log()); }, loop},
      {"link as the folder",
       [&] {
         fs::remove(day_log().parent_path());
         fs::create_directory_symlink(outside.path(), day_log().parent_path());
       },
       loop},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove_all(day_log().parent_path());
    fs::create_directories(day_log().parent_path());
    row.plant();
    write_profile("p", recording({{"writes", {{{"text", "secret output\n"}}}}}));
    const auto began = std::chrono::steady_clock::now();
    auto started = commands::start_vpn(app(), "p", true);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().text, row.answer);
    EXPECT_FALSE(commands::status_vpn(app()));
    if (reader >= 0) {
      char byte = 0;
      EXPECT_LE(::read(reader, &byte, 1), 0) << "output went into the FIFO";
      ::close(reader);
      reader = -1;
    }
  }
  EXPECT_EQ(testing::read_bytes(outside.path() / "elsewhere.log"), "theirs\n");
  EXPECT_THAT(recorder_.events(), IsEmpty());
}

TEST_F(ControlTest, UnopenableDayLogEndsTheNewCore) {
  testing::LogCapture log;
  // A directory under the day log's name can't be opened for appending.
  fs::create_directories(day_log());
  write_profile("p", recording());
  auto started = commands::start_vpn(app(), "p", true);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text, "Failed to create log file: " + platform::os_error_text(EISDIR));
  ASSERT_FALSE(log.records().empty());
  EXPECT_EQ(log.records().back(), std::string(control) + "[ERROR] " + started.error().text);
  EXPECT_THAT(recorder_.events(), IsEmpty());
  // The core may be ended before it gets to write its record: its pid comes from the log.
  std::uint32_t pid = 0;
  const std::string spawned = std::string(control) + "[INFO] Core process spawned with pid ";
  for (const std::string& record : log.records()) {
    if (record.rfind(spawned, 0) == 0)
      pid = static_cast<std::uint32_t>(std::stoul(record.substr(spawned.size())));
  }
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(pid); }))
      << "the core outlived its failed start";
  EXPECT_FALSE(commands::status_vpn(app()));
}
#endif

struct QuotedCase {
  std::string name;
  std::string path;
  std::string quoted;
  friend void PrintTo(const QuotedCase& c, std::ostream* out) { *out << c.name; }
};

class QuotedPathTest : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedPathTest, EscapesLikeTheLogExpects) {
  EXPECT_EQ(commands::quoted_path_text(GetParam().path), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    LogPaths, QuotedPathTest,
    ::testing::Values(QuotedCase{"Plain", "/home/user/a b/x.json", "\"/home/user/a b/x.json\""},
                      QuotedCase{"Backslashes", "C:\\Users\\a\\x.json", "\"C:\\\\Users\\\\a\\\\x.json\""},
                      QuotedCase{"Quote", "a\"b", "\"a\\\"b\""},
                      QuotedCase{"Controls", std::string("t\tn\nr\rz\0e\x1b", 10),
                                 "\"t\\tn\\nr\\rz\\0e\\u{1b}\""},
                      QuotedCase{"NonAscii", "проф\xc3\xa9", "\"проф\xc3\xa9\""}),
    [](const auto& info) { return info.param.name; });

// A copy of this test program in a folder whose "bin" has no core. The copy runs only the helper
// below, which answers through a file.
TEST(MissingCore, StartAndVersionAnswerTheSystemsText) {
  if (std::getenv("ORVANE_MISSING_CORE_DATA") != nullptr) GTEST_SKIP() << "inside the helper run";
  TempDir install("orvane install");
  TempDir data("orvane data");
  auto self = platform::running_executable_path();
  ASSERT_TRUE(self.has_value());
  // "bin" is there, the core is not (a missing folder would be a path-not-found on Windows).
  fs::create_directories(install.path() / "bin");
  const fs::path copy = install.path() / self->filename();
  fs::copy_file(*self, copy);
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);

  platform::SpawnOptions options;
  options.program = copy;
  options.args = {"--gtest_filter=MissingCoreHelper.*"};
  options.added_env = {{"ORVANE_MISSING_CORE_DATA", platform::path_text(data.path())}};
  const auto run = testing::run_child(options);
  ASSERT_TRUE(run.has_value()) << run.error().text;
  ASSERT_EQ(run->exit_code, 0) << run->output;

  const nlohmann::json answers =
      nlohmann::json::parse(testing::read_bytes(data.path() / "answers.json"), nullptr, false);
  ASSERT_TRUE(answers.is_object()) << run->output;
  const std::string not_found = platform::os_error_text(2);
  EXPECT_EQ(answers["start"], "Failed to start: " + not_found);
  EXPECT_EQ(answers["version"], "failed to start: " + not_found);
  EXPECT_EQ(answers["events"], 0);
  EXPECT_EQ(answers["status"], false);
  EXPECT_TRUE(fs::exists(data.path() / "orvane_config.json")) << "the runtime configuration is written first";
}

TEST(MissingCoreHelper, Run) {
  const char* data = std::getenv("ORVANE_MISSING_CORE_DATA");
  if (data == nullptr) GTEST_SKIP() << "runs only as the helper of MissingCore";
  const fs::path dir = platform::path_from_text(data);
  testing::write_bytes(dir / "profiles" / "p.json", R"({"name":"n","config":{"log":{}}})");
  RecordingApp recorder(dir);
  auto started = commands::start_vpn(recorder.app(), "p", true);
  auto version = commands::core_version();
  const nlohmann::json answers = {
      {"start", started ? "started" : started.error().text},
      {"version", version ? *version : version.error().text},
      {"events", recorder.events().size()},
      {"status", commands::status_vpn(recorder.app())},
  };
  testing::write_bytes(dir / "answers.json", answers.dump());
}

}  // namespace
}  // namespace orvane
