// A page command call as the dispatcher sees it: the name and payload, the argument readers, and the
// answer routines that turn a command's outcome into the JSON the page receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "commands/process.h"
#include "services/app.h"

namespace orvane::lib {

// The page's named arguments: a JSON object, as text.
struct JsonPayload {
  std::string text;
};

// A call that carried raw bytes instead of a JSON object.
struct BytesPayload {
  std::string bytes;
};

struct CommandCall {
  std::string name;
  std::variant<JsonPayload, BytesPayload> payload;
};

// What the page receives: `success` resolves its call with `json`; otherwise `json` is the error text as a
// JSON string and rejects it.
struct CommandResult {
  bool success = false;
  std::string json;
};

// The arguments of one call while they are read. The JSON text is parsed once, on the first key read, so
// commands that read no key from the page accept any payload.
class CommandArgs {
 public:
  CommandArgs(const App& app, const CommandCall& call) : app_(app), call_(call) {}

  const App& app() const { return app_; }
  std::string_view command() const { return call_.name; }

  // The value under `key`, or the reason why there is none (the "invalid args" wrapper not yet added).
  Result<const nlohmann::json*> find(std::string_view key);

 private:
  const App& app_;
  const CommandCall& call_;
  std::optional<Result<nlohmann::json>> parsed_;
};

// The argument readers, used in each command's reading order. Failures carry the whole rejection text:
// "invalid args `{key}` for command `{command}`: {reason}".
const App& read_app_arg(const CommandArgs& args);  // supplied by the shell; a page's "app" key is ignored
Result<std::string> read_string_arg(CommandArgs& args, std::string_view key);
Result<bool> read_bool_arg(CommandArgs& args, std::string_view key);

// An error text as the rejection value: a JSON string.
std::string error_text_to_json(std::string_view text);
CommandResult reject(const Error& error);

// The answer routines, one per success type; an error becomes the rejection.
CommandResult answer_unit_result(const Result<void>& result);
CommandResult answer_bool_result(const Result<bool>& result);
CommandResult answer_number_result(const Result<uint64_t>& result);
CommandResult answer_string_result(const Result<std::string>& result);
CommandResult answer_string_list_result(const Result<std::vector<std::string>>& result);
CommandResult answer_process_list_result(const Result<std::vector<commands::ProcessInfo>>& result);

}  // namespace orvane::lib
