// The dispatcher: calls by name against a real data directory and a real application log, with the exact
// answers and rejections the page receives.
#include "lib/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "../support/data_app.h"
#include "../support/files.h"
#include "../support/temp_dir.h"
#include "log/log.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace orvane::lib {
namespace {

namespace fs = std::filesystem;

// What a call came to: not handled (the shell's "not found"), or the one answer it received.
struct Outcome {
  // What dispatch_command returned: false when no command has that exact name.
  bool handled = false;
  // How many times the completion ran. Every handled call must reach it exactly once.
  int answers = 0;
  // The result given to the last run of the completion.
  CommandResult result;
};

// Each test gets a fresh temporary root. The app log is opened under it in SetUp and closed in the
// destructor, so the next test can open its own.
class DispatcherTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp stops the test when the log cannot be opened.
  void SetUp() override { ASSERT_TRUE(log::open_app_log(root_.path() / "applog")); }
  ~DispatcherTest() override { log::close_app_log(); }

  // The outcome is read right after dispatch_command returns, so this helper suits only commands
  // that answer before returning.
  Outcome call(std::string name, std::variant<JsonPayload, BytesPayload> payload) {
    Outcome outcome;
    outcome.handled = dispatch_command(app_, CommandCall{std::move(name), std::move(payload)},
                                       [&outcome](CommandResult result) {
                                         ++outcome.answers;
                                         outcome.result = std::move(result);
                                       });
    return outcome;
  }
  // Wraps JSON text as a JSON payload. An empty object is the default.
  Outcome call(std::string name, std::string json = "{}") { return call(std::move(name), JsonPayload{json}); }

  // The whole log file as it stands. Rows compare only what a call appended to it.
  std::string app_log() const { return testing::read_bytes(root_.path() / "applog" / "app.log.log"); }

  testing::TempDir root_{"orvane-dispatch"};
  // Members are initialized in the order they are declared: data_ needs root_, and app_ needs
  // data_.
  fs::path data_ = root_.path() / "roaming" / "com.orvane.application";
  App app_ = testing::app_with_data_dir(data_);
};

// One call: its name and payload, and the answer as the page would see it.
struct Row {
  const char* label;
  std::string name;
  std::variant<JsonPayload, BytesPayload> payload;
  // Whether the dispatcher should know the name at all.
  bool handled;
  // Whether the answer resolves (true) or rejects (false). It is read only when handled is true.
  bool success;
  std::string json;         // the resolved value or the rejection value, as JSON text
  std::string logged = {};  // the tail of the line the call adds to the application log, if any
};

TEST_F(DispatcherTest, CallsAndTheirAnswers) {
  const std::string bytes_reason =
      "command info expected a value for key message but the IPC call used a bytes payload";
  // Names match exactly: case, a trailing blank, a prefix or a plugin-style name all go unhandled.
  // Extra keys are ignored. With a repeated key only the last value counts, so the integer 5
  // raises no error. A payload that is not an object reports the key as missing. A parse error
  // gives its position.
  const Row rows[] = {
      {"info", "info", JsonPayload{R"({"message":"[info][fe] hello"})"}, true, true, "null",
       "[orvane_app_lib::commands::logs][INFO] [info][fe] hello\n"},
      {"warn", "warn", JsonPayload{R"({"message":"[warn][fe] w"})"}, true, true, "null",
       "[orvane_app_lib::commands::logs][WARN] [warn][fe] w\n"},
      {"error with extra keys", "error", JsonPayload{R"({"app":5,"message":"[error][fe] e","x":[1]})"}, true,
       true, "null", "[orvane_app_lib::commands::logs][ERROR] [error][fe] e\n"},
      {"repeated key keeps the last", "info", JsonPayload{R"({"message":5,"message":"last"})"}, true, true,
       "null", "[INFO] last\n"},
      {"capital letter", "Info", JsonPayload{R"({"message":"x"})"}, false, false, ""},
      {"trailing blank", "info ", JsonPayload{R"({"message":"x"})"}, false, false, ""},
      {"empty name", "", JsonPayload{"{}"}, false, false, ""},
      {"prefix of a name", "is_firs", JsonPayload{"{}"}, false, false, ""},
      {"plugin-style name", "plugin:fs|read", JsonPayload{"{}"}, false, false, ""},
      {"missing key", "info", JsonPayload{"{}"}, true, false,
       R"("invalid args `message` for command `info`: command info missing required key message")"},
      {"key in another case", "info", JsonPayload{R"({"Message":"x"})"}, true, false,
       R"("invalid args `message` for command `info`: command info missing required key message")"},
      {"number for text", "info", JsonPayload{R"({"message":5})"}, true, false,
       R"("invalid args `message` for command `info`: invalid type: integer `5`, expected a string")"},
      {"null for text", "warn", JsonPayload{R"({"message":null})"}, true, false,
       R"("invalid args `message` for command `warn`: invalid type: null, expected a string")"},
      {"boolean for text", "error", JsonPayload{R"({"message":true})"}, true, false,
       R"("invalid args `message` for command `error`: invalid type: boolean `true`, expected a string")"},
      {"array for text", "info", JsonPayload{R"({"message":["a"]})"}, true, false,
       R"("invalid args `message` for command `info`: invalid type: sequence, expected a string")"},
      {"bytes payload", "info", BytesPayload{"\x01\x02"}, true, false,
       "\"invalid args `message` for command `info`: " + bytes_reason + "\""},
      {"payload not an object", "info", JsonPayload{R"(["message"])"}, true, false,
       R"("invalid args `message` for command `info`: command info missing required key message")"},
      {"payload not JSON", "info", JsonPayload{"{\"message\":"}, true, false,
       R"("invalid args `message` for command `info`: EOF while parsing a value at line 1 column 11")"},
      {"is_dev", "is_dev", JsonPayload{"{}"}, true, true, "false"},
      {"is_dev ignores a bytes payload", "is_dev", BytesPayload{"zz"}, true, true, "false"},
      {"is_dev ignores a payload that isn't JSON", "is_dev", JsonPayload{"{oops"}, true, true, "false"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The log's size before the call, so that the call's own additions can be cut off the end.
    const std::string log_before = app_log();
    const Outcome outcome = call(row.name, row.payload);
    EXPECT_EQ(outcome.handled, row.handled);
    // An unhandled call never runs the completion.
    EXPECT_EQ(outcome.answers, row.handled ? 1 : 0);
    if (row.handled) {
      EXPECT_EQ(outcome.result.success, row.success);
      EXPECT_EQ(outcome.result.json, row.json);
    }
    const std::string added = app_log().substr(log_before.size());
    // Rejections are among the rows that log nothing: they must leave the log unchanged.
    if (row.logged.empty()) {
      EXPECT_EQ(added, "") << "a call that logs nothing wrote to the log";
    } else {
      EXPECT_THAT(added, ::testing::EndsWith(row.logged));
      // One line feed means the call added exactly one line.
      EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1);
    }
  }
}

// Four commands that read no argument, so no payload can make them reject.
TEST_F(DispatcherTest, CommandsThatNeverReject) {
  // Whatever the payload, these read nothing from the page.
  for (const char* name : {"is_adm", "is_dev", "list_processes", "is_interface_created"}) {
    // An object, a bytes payload and text that is not JSON.
    for (const auto& payload : {std::variant<JsonPayload, BytesPayload>{JsonPayload{"{}"}},
                                std::variant<JsonPayload, BytesPayload>{BytesPayload{"raw"}},
                                std::variant<JsonPayload, BytesPayload>{JsonPayload{"not json"}}}) {
      SCOPED_TRACE(name);
      const Outcome outcome = call(name, payload);
      ASSERT_TRUE(outcome.handled);
      EXPECT_EQ(outcome.answers, 1);
      EXPECT_TRUE(outcome.result.success) << outcome.result.json;
    }
  }
  // These answers depend on the machine, so only their form is checked.
  EXPECT_THAT(call("is_adm").result.json, ::testing::AnyOf("true", "false"));
  EXPECT_THAT(call("is_interface_created").result.json, ::testing::AnyOf("true", "false"));
  // Requires at least one process in the list, with pid as the first key.
  EXPECT_THAT(call("list_processes").result.json, ::testing::StartsWith("[{\"pid\":"));
}

// The first call leaves the first_run_done marker in the data directory, so every later call
// answers false. An "app" key in the payload changes nothing.
TEST_F(DispatcherTest, FirstRunAnswersTrueOnceThenFalse) {
  EXPECT_EQ(call("is_first_run").result.json, "true");
  EXPECT_EQ(call("is_first_run", R"({"app":null})").result.json, "false");
  EXPECT_TRUE(fs::is_regular_file(data_ / "first_run_done"));
}

TEST_F(DispatcherTest, LogsDirCreatesAndAnswersThePath) {
  // `app` comes from the shell, so even a bytes payload reads nothing from the page.
  const Outcome outcome = call("logs_dir", BytesPayload{"x"});
  ASSERT_TRUE(outcome.result.success) << outcome.result.json;
  // The path text encoded as a JSON string.
  EXPECT_EQ(outcome.result.json, error_text_to_json(platform::path_text(data_ / "logs")));
  EXPECT_TRUE(fs::is_directory(data_ / "logs"));
}

// Before the profiles directory exists, the call rejects with its prefix and the system's text for
// a missing file. That text is compared only off Windows.
TEST_F(DispatcherTest, ListProfilesAnswersNamesOrTheSystemText) {
  const Outcome missing = call("list_profiles");
  EXPECT_FALSE(missing.result.success);
#ifndef _WIN32
  EXPECT_EQ(missing.result.json,
            error_text_to_json("Failed to list profiles: " + platform::os_error_text(static_cast<int>(
                                                                 std::errc::no_such_file_or_directory))));
#endif
  fs::create_directories(data_ / "profiles");
  // A non-ASCII file name. The listing answers its stem, without ".json", as UTF-8 in JSON.
  std::ofstream(data_ / "profiles" / fs::path(u8"\u043f\u0440\u043e\u0444\u0438\u043b\u044c.json")) << "{}";
  const Outcome listed = call("list_profiles");
  EXPECT_TRUE(listed.result.success);
  EXPECT_EQ(listed.result.json, "[\"\xd0\xbf\xd1\x80\xd0\xbe\xd1\x84\xd0\xb8\xd0\xbb\xd1\x8c\"]");
}

TEST_F(DispatcherTest, AFailingBodyStillAnswersOnce) {
  // The throw escapes the resolver. The dispatcher turns it into a rejection of the form "Command
  // <name> failed: <message>".
  app_.resolve_app_data_dir = []() -> Result<fs::path> { throw std::runtime_error("resolver broke"); };
  const Outcome outcome = call("is_first_run");
  EXPECT_TRUE(outcome.handled);
  EXPECT_EQ(outcome.answers, 1);
  EXPECT_FALSE(outcome.result.success);
  EXPECT_EQ(outcome.result.json, R"("Command is_first_run failed: resolver broke")");
}

// A command that runs as a task: the dispatcher hands the whole call over and returns; the task reads the
// arguments and answers by itself, later, even after the caller's handle is gone.
TEST(AsyncCommand, TheTaskReadsAndAnswersTheCall) {
  // An async row with a body: the body runs inside the spawned task, reads the host and returns
  // the answer.
  const CommandRow row{"echo_host", Runs::Async, [](CommandArgs& args) {
                         auto host = read_string_arg(args, "host");
                         if (!host) return reject(host.error());
                         return answer_string_result(*host);
                       }};
  struct Case {
    const char* label;
    std::string payload;
    bool success;
    std::string json;
  };
  const Case cases[] = {
      {"host given", R"({"host":"example.org"})", true, R"("example.org")"},
      {"host missing", "{}", false,
       R"("invalid args `host` for command `echo_host`: command echo_host missing required key host")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // spawn_async only stores the task, so the test decides when it runs.
    std::vector<std::function<void()>> tasks;
    int answers = 0;
    CommandResult result;
    {
      App app;
      app.spawn_async = [&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); };
      run_command(row, app, CommandCall{"echo_host", JsonPayload{c.payload}}, [&](CommandResult r) {
        ++answers;
        result = std::move(r);
      });
      EXPECT_EQ(answers, 0) << "answered before the task ran";
    }
    ASSERT_EQ(tasks.size(), 1u);
    // Runs the stored task on another thread, and the answer arrives there.
    std::thread(tasks[0]).join();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(result.success, c.success);
    EXPECT_EQ(result.json, c.json);
  }
}

// A task whose body waits on threads of its own: it answers by itself, later; the dispatcher answers for
// it only when its start fails before it has answered.
TEST(AsyncCommand, AStartedBodyAnswersExactlyOnce) {
  struct Case {
    const char* label;
    // A start function takes the arguments and the completion, and answers through the completion
    // whenever it likes. With a null body at 621, this is what the task runs.
    void (*start)(CommandArgs&, Completion);
    std::string json;
  };
  // Static, because a lambda that converts to a function pointer cannot capture anything.
  static std::thread later;
  const Case cases[] = {
      {"answered later from another thread",
       [](CommandArgs&, Completion answer) {
         // The answer comes from a thread the body started, after the task has already returned.
         later = std::thread([answer] { answer(CommandResult{true, "7"}); });
       },
       "7"},
      {"start fails", [](CommandArgs&, Completion) { throw std::runtime_error("boom"); },
       R"("Command started failed: boom")"},
      {"start fails after answering",
       [](CommandArgs&, Completion answer) {
         answer(CommandResult{true, "1"});
         // The throw comes after an answer, so the dispatcher adds none, and "1" stays the only
         // answer.
         throw std::runtime_error("boom");
       },
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CommandRow row{"started", Runs::Async, nullptr, c.start};
    std::vector<std::function<void()>> tasks;
    // Atomic, because the answer may come from the thread in `later`.
    std::atomic<int> answers{0};
    std::string json;
    App app;
    app.spawn_async = [&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); };
    run_command(row, app, CommandCall{"started", JsonPayload{"{}"}}, [&](CommandResult r) {
      json = r.json;
      ++answers;
    });
    ASSERT_EQ(tasks.size(), 1u);
    std::thread(tasks[0]).join();
    // Joined before the checks, so that its answer has landed by then.
    if (later.joinable()) later.join();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(json, c.json);
  }
}

TEST(CommandNotFound, NamesTheCallAsReceived) {
  // The name is used as received, without trimming: "Info " leaves two blanks before "not found",
  // and so does an empty name.
  EXPECT_EQ(command_not_found_text("Info "), "Command Info  not found");
  EXPECT_EQ(command_not_found_text(""), "Command  not found");
}

}  // namespace
}  // namespace orvane::lib
