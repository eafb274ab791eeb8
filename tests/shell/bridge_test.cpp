// The page bridge: reading the page's messages, the permission check, and where each call goes.
#include "shell/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "json/reader.h"

namespace orvane::shell {
namespace {

using ::testing::ElementsAre;

// ok says whether parsing must succeed; the other fields are compared only then, so failing rows
// leave them at their defaults.
struct MessageCase {
  const char* name;
  const char* message;
  bool ok;
  std::uint64_t id = 0;
  const char* cmd = "";
  bool bytes = false;
  std::string payload = "";
};

class ParsePageMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ParsePageMessage, ReadsTheEnvelope) {
  const MessageCase& c = GetParam();
  Result<PageCall> call = parse_page_message(c.message);
  // On a mismatch the parser's error text is printed, when there is one.
  ASSERT_EQ(call.has_value(), c.ok) << (call ? "" : call.error().text);
  if (!c.ok) return;
  EXPECT_EQ(call->id, c.id);
  EXPECT_EQ(call->cmd, c.cmd);
  EXPECT_EQ(call->bytes, c.bytes);
  EXPECT_EQ(call->payload, c.payload);
}

// The bytes row is built with an explicit length of 3 because the literal holds a NUL, and it is
// split after "\xff" so that 'A' is not read as another hex digit. A message with neither payload
// nor bytes is expected to carry the payload text "{}".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePageMessage,
    ::testing::Values(
        MessageCase{"json_payload", R"({"id":7,"cmd":"start_vpn","payload":"{\"profile\":\"a\"}"})", true, 7,
                    "start_vpn", false, R"({"profile":"a"})"},
        // The payload stays text, malformed or not: the command handler reads it with its own texts.
        MessageCase{"malformed_payload_kept", R"({"id":1,"cmd":"info","payload":"{\"message\":"})", true, 1,
                    "info", false, R"({"message":)"},
        MessageCase{"bytes", R"({"id":2,"cmd":"info","bytes":[0,255,65]})", true, 2, "info", true,
                    std::string("\0\xff"
                                "A",
                                3)},
        MessageCase{"no_arguments", R"({"id":3,"cmd":"is_dev"})", true, 3, "is_dev", false, "{}"},
        MessageCase{"not_json", "{id:1}", false}, MessageCase{"not_an_object", R"([1,"is_dev"])", false},
        MessageCase{"no_id", R"({"cmd":"is_dev"})", false},
        MessageCase{"negative_id", R"({"id":-1,"cmd":"is_dev"})", false},
        MessageCase{"fractional_id", R"({"id":1.5,"cmd":"is_dev"})", false},
        MessageCase{"cmd_not_text", R"({"id":1,"cmd":5})", false},
        MessageCase{"payload_not_text", R"({"id":1,"cmd":"info","payload":{"message":"x"}})", false},
        MessageCase{"byte_out_of_range", R"({"id":1,"cmd":"info","bytes":[256]})", false},
        MessageCase{"bytes_not_array", R"({"id":1,"cmd":"info","bytes":"AAA="})", false}),
    [](const auto& row) { return std::string(row.param.name); });

// Only an exact lowercase "plugin:" prefix counts, and both the module and the command around '|'
// must be non-empty.
TEST(SplitPluginCommand, TakesModuleAndCommand) {
  const auto window_show = split_plugin_command("plugin:window|show");
  ASSERT_TRUE(window_show);
  EXPECT_EQ(window_show->module, "window");
  EXPECT_EQ(window_show->command, "show");
  for (const char* name :
       {"is_dev", "plugin:window", "plugin:|show", "plugin:window|", "Plugin:window|show"}) {
    EXPECT_FALSE(split_plugin_command(name)) << name;
  }
}

// A plugin that records its calls and answers as told.
class RecordingPlugin final : public HostPlugin {
 public:
  explicit RecordingPlugin(std::string module) : module_(std::move(module)) {}
  std::string_view module() const override { return module_; }
  // Records each call, answers with {"handled": command}, and with answer_twice set calls done a
  // second time with a failure, so a test can check that the bridge keeps only the first answer.
  void handle(std::string_view command, const nlohmann::json& args, CallCompletion done) override {
    calls.emplace_back(std::string(command), args);
    done(CallOutcome{true, nlohmann::json{{"handled", std::string(command)}}});
    if (answer_twice) done(CallOutcome{false, "second answer"});
  }
  std::vector<std::pair<std::string, nlohmann::json>> calls;
  bool answer_twice = false;

 private:
  std::string module_;
};

class BridgeRouting : public ::testing::Test {
 protected:
  // Each test starts with the window plugin added and a handler that records every call, throws
  // for "throws", answers "false" for "is_dev", and rejects any other name as not found.
  void SetUp() override {
    window = std::make_shared<RecordingPlugin>("window");
    bridge.add_plugin(window);
    bridge.set_command_handler([this](PageCall call, AnswerSink answer) {
      commands.push_back(call);
      if (call.cmd == "throws") throw std::runtime_error("body fault");
      if (call.cmd == "is_dev") {
        answer(PageAnswer{true, "false"});
        return;
      }
      answer(reject_with("Command " + call.cmd + " not found"));
    });
  }

  // Routes one call from `caller` and answers what came back; none when no answer came.
  std::vector<PageAnswer> route(const std::string& cmd, const std::string& payload = "{}",
                                const Caller& caller = main_page()) {
    std::vector<PageAnswer> answers;
    // The vector is read as soon as route returns, so only answers given during the call are
    // counted.
    bridge.route(PageCall{1, cmd, false, payload}, caller,
                 [&answers](PageAnswer a) { answers.push_back(a); });
    return answers;
  }

  // A local page in the main window, the caller whose grants let "is_dev" and "plugin:window|show"
  // through.
  static Caller main_page() { return Caller{"main", "main", config::Origin::Local}; }

  Bridge bridge;
  std::shared_ptr<RecordingPlugin> window;
  std::vector<PageCall> commands;
};

// Reduces answers to (ok, json) pairs so that ElementsAre can compare them.
std::vector<std::pair<bool, std::string>> flat(const std::vector<PageAnswer>& answers) {
  std::vector<std::pair<bool, std::string>> out;
  for (const PageAnswer& a : answers) out.emplace_back(a.ok, a.json);
  return out;
}

TEST_F(BridgeRouting, OwnCommandsGoToTheHandlerWithoutAGrant) {
  EXPECT_THAT(flat(route("is_dev", R"({"app":1})")), ElementsAre(std::pair(true, std::string("false"))));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].payload, R"({"app":1})");
  // A name differing only in case gets past the permission check to the handler, which does not
  // know it; the answer is "not found", not "not allowed".
  EXPECT_THAT(flat(route("Is_dev")),
              ElementsAre(std::pair(false, std::string(R"("Command Is_dev not found")"))));
}

TEST_F(BridgeRouting, GrantedPluginCallsReachThePlugin) {
  // The payload text is parsed, and the plugin receives it as a JSON object.
  EXPECT_THAT(flat(route("plugin:window|show", R"({"label":"main"})")),
              ElementsAre(std::pair(true, std::string(R"({"handled":"show"})"))));
  ASSERT_EQ(window->calls.size(), 1u);
  EXPECT_EQ(window->calls[0].first, "show");
  EXPECT_EQ(window->calls[0].second, (nlohmann::json{{"label", "main"}}));
}

TEST_F(BridgeRouting, RefusedCallsRunNothing) {
  struct Case {
    std::string cmd;
    Caller caller;
    std::string text;
  };
  // Ungranted command, ungranted module, another window and a remote origin are each refused; the
  // text comes back as a JSON string, hence the dump below.
  const Case cases[] = {
      {"plugin:window|destroy", main_page(), "Command plugin:window|destroy not allowed by ACL"},
      {"plugin:os|platform", main_page(), "Command plugin:os|platform not allowed by ACL"},
      {"plugin:window|show", Caller{"other", "other", config::Origin::Local},
       "Command plugin:window|show not allowed by ACL"},
      // A page from anywhere but our own store reaches nothing, not even the program's own commands.
      {"plugin:window|show", Caller{"main", "main", config::Origin::Remote},
       "Command plugin:window|show not allowed by ACL"},
      {"is_dev", Caller{"main", "main", config::Origin::Remote}, "Command is_dev not allowed by ACL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " from " + c.caller.window_label);
    EXPECT_THAT(flat(route(c.cmd, "{}", c.caller)),
                ElementsAre(std::pair(false, nlohmann::json(c.text).dump())));
  }
  // A refusal runs neither the plugin nor the command handler.
  EXPECT_TRUE(window->calls.empty());
  EXPECT_TRUE(commands.empty());
}

TEST_F(BridgeRouting, PluginArgumentsMustBeAJsonObjectText) {
  EXPECT_THAT(
      flat(route("plugin:window|show", "{\"label\":")),
      ElementsAre(std::pair(
          false,
          std::string(
              R"("command show received arguments that are not JSON: EOF while parsing a value at line 1 column 9")"))));
  std::vector<PageAnswer> answers;
  // Byte arguments are refused too when they are not a JSON object text, and the plugin never sees
  // the call.
  bridge.route(PageCall{1, "plugin:window|show", true, "\x01"}, main_page(),
               [&answers](PageAnswer a) { answers.push_back(a); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_TRUE(window->calls.empty());
}

// `depth` arrays nested in each other: "[[…]]".
std::string nested_arrays(std::size_t depth) {
  // nested_arrays(3) gives "[[[]]]".
  return std::string(depth, '[') + std::string(depth, ']');
}

// Every plugin command that takes a JSON value of the page's making. The arguments object is the first
// level, so a value of 126 nested arrays is the deepest accepted and one more is refused at its last bracket.
TEST_F(BridgeRouting, PluginValuesNestOnlyToTheLimit) {
  struct Case {
    const char* module;
    const char* command;
    const char* key;
  };
  const Case cases[] = {
      {"event", "emit", "payload"},
      {"event", "emit_to", "payload"},
      {"menu", "new", "items"},
      {"menu", "append", "items"},
      {"tray", "new", "menu"},
      {"tray", "set_menu", "menu"},
      {"fs", "write_file", "contents"},
      {"log", "log", "message"},
      {"updater", "download_and_install", "onEvent"},
  };
  for (const Case& c : cases) {
    auto plugin = std::make_shared<RecordingPlugin>(c.module);
    bridge.add_plugin(plugin);
    const std::string cmd = std::string("plugin:") + c.module + "|" + c.command;
    const std::string prefix = std::string("{\"") + c.key + "\":";
    SCOPED_TRACE(cmd);

    const std::size_t deepest = json::kNestingLimit - 2;
    EXPECT_THAT(flat(route(cmd, prefix + nested_arrays(deepest) + "}")),
                ElementsAre(std::pair(true, nlohmann::json{{"handled", c.command}}.dump())));
    ASSERT_EQ(plugin->calls.size(), 1u);
    // The value arrived whole: count its levels without recursing.
    std::size_t levels = 0;
    // Follows each array's first element down and stops at the empty innermost array, so it counts
    // one fewer than the nesting depth.
    for (const nlohmann::json* value = &plugin->calls[0].second[c.key]; value->is_array() && !value->empty();
         value = &(*value)[0]) {
      ++levels;
    }
    EXPECT_EQ(levels, deepest - 1);  // the innermost array is empty

    // The prefix takes columns 1 to prefix.size(), so bracket k stands at prefix.size()+k; the
    // first bracket past the limit, bracket deepest+1, gives the column, e.g. 11+deepest+1 for the
    // key "payload".
    const std::string refused =
        "command " + std::string(c.command) +
        " received arguments that are not JSON: recursion limit exceeded at line 1 column " +
        std::to_string(prefix.size() + deepest + 1);
    // 60000 levels fail at the same column as one level too many, so the parser stops at the limit
    // instead of going through all of them.
    for (const std::size_t depth : {deepest + 1, std::size_t{60000}}) {
      EXPECT_THAT(flat(route(cmd, prefix + nested_arrays(depth) + "}")),
                  ElementsAre(std::pair(false, nlohmann::json(refused).dump())))
          << depth;
    }
    // Neither refused depth reached the plugin; its only call is the accepted one.
    EXPECT_EQ(plugin->calls.size(), 1u);
  }
}

// Any script in the page can post a message of its own making: a deep envelope is dropped like any other
// unreadable message, and a deep argument text inside a good envelope is refused by the plugin bridge.
TEST_F(BridgeRouting, DeepMessagesEndNothing) {
  std::vector<PageAnswer> answers;
  const auto sink = [&answers](PageAnswer a) { answers.push_back(a); };
  // The deep array sits in the envelope itself, so the message is unreadable and gets no answer.
  bridge.handle_message(R"({"id":1,"cmd":"is_dev","junk":)" + nested_arrays(60000) + "}", main_page(), sink);
  EXPECT_TRUE(answers.empty());
  // Dumping as a JSON string keeps the envelope shallow, so the depth lies only in the arguments
  // text, which the plugin bridge parses and refuses with an answer.
  const std::string deep_payload =
      nlohmann::json(R"({"event":"x","payload":)" + nested_arrays(60000) + "}").dump();
  auto event = std::make_shared<RecordingPlugin>("event");
  bridge.add_plugin(event);
  bridge.handle_message(R"({"id":2,"cmd":"plugin:event|emit","payload":)" + deep_payload + "}", main_page(),
                        sink);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_TRUE(event->calls.empty());
  // After both deep messages the bridge still reads and answers an ordinary one.
  bridge.handle_message(R"({"id":3,"cmd":"is_dev"})", main_page(), sink);
  EXPECT_THAT(flat(answers).back(), std::pair(true, std::string("false")));
}

TEST_F(BridgeRouting, GrantedModuleWithoutPluginIsRejected) {
  // "tray" passes the permission check, but no tray plugin was added, so the call fails at lookup.
  EXPECT_THAT(flat(route("plugin:tray|new")),
              ElementsAre(std::pair(false, std::string(R"("plugin tray not found")"))));
}

TEST_F(BridgeRouting, EveryCallIsAnsweredExactlyOnce) {
  window->answer_twice = true;
  // The plugin's second, failing answer is dropped; the call yields one answer.
  EXPECT_EQ(route("plugin:window|show", R"({"label":"main"})").size(), 1u);
  // A command body that throws still answers instead of ending the program.
  EXPECT_THAT(flat(route("throws")),
              ElementsAre(std::pair(false, std::string(R"("internal error: body fault")"))));
}

// A message that cannot be read has no id to answer, so it is dropped, and the next message is
// handled as usual.
TEST_F(BridgeRouting, UnreadableMessagesAreDropped) {
  std::vector<PageAnswer> answers;
  bridge.handle_message("not json", main_page(), [&answers](PageAnswer a) { answers.push_back(a); });
  EXPECT_TRUE(answers.empty());
  bridge.handle_message(R"({"id":4,"cmd":"is_dev"})", main_page(),
                        [&answers](PageAnswer a) { answers.push_back(a); });
  EXPECT_THAT(flat(answers), ElementsAre(std::pair(true, std::string("false"))));
}

}  // namespace
}  // namespace orvane::shell
