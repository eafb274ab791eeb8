// Argument readers and answer routines of the page commands.
#include "lib/command_call.h"

#include <utility>

#include "base/utf8.h"
#include "json/describe.h"
#include "json/reader.h"
#include "json/writer.h"

namespace orvane::lib {
namespace {

// Wraps a reason in the full rejection text. For example, key "host", command "icmp_ping" and
// reason R give "invalid args `host` for command `icmp_ping`: R".
std::unexpected<Error> invalid_args(const CommandArgs& args, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += args.command();
  text += "`: ";
  text += reason;
  return fail(std::move(text));
}

// The key's value, or the whole rejection text.
Result<const nlohmann::json*> require(CommandArgs& args, std::string_view key) {
  auto value = args.find(key);
  // Every reason from find becomes the tail of the invalid-args text: a bytes payload, text that
  // isn't JSON, or a missing key.
  if (!value) return invalid_args(args, key, value.error().text);
  return *value;
}

// Shared shape of the answer routines: an error becomes the rejection, and a value is turned into
// the resolving JSON by `to_json`.
template <class T, class F>
CommandResult answer(const Result<T>& result, F&& to_json) {
  if (!result) return reject(result.error());
  return CommandResult{true, to_json(*result)};
}

}  // namespace

Result<const nlohmann::json*> CommandArgs::find(std::string_view key) {
  const std::string& command = call_.name;
  // A bytes payload is refused before any parse, for every key a command asks for.
  if (std::holds_alternative<BytesPayload>(call_.payload)) {
    return fail("command " + command + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  // Parsing happens only on the first lookup. The outcome, failure included, is kept in parsed_,
  // so later keys reuse it and a parse failure is reported again for each key.
  if (!parsed_) parsed_ = json::read_json(std::get<JsonPayload>(call_.payload).text);
  // Text that isn't JSON at all is answered with the reader's own error text.
  if (!*parsed_) return std::unexpected(parsed_->error());
  // The returned pointer points into parsed_, so it stays valid only while this CommandArgs lives.
  const nlohmann::json& object = **parsed_;
  // Keys are looked up in an object; any other value holds none.
  if (object.is_object()) {
    if (auto it = object.find(key); it != object.end()) return &*it;
  }
  return fail("command " + command + " missing required key " + std::string(key));
}

const App& read_app_arg(const CommandArgs& args) {
  return args.app();
}

Result<std::string> read_string_arg(CommandArgs& args, std::string_view key) {
  const nlohmann::json* value = TRY(require(args, key));
  // No conversion is made: a number or null under this key is rejected with the reader's type
  // text.
  if (!value->is_string()) return invalid_args(args, key, json::invalid_type_text(*value, "a string"));
  return value->get<std::string>();
}

Result<bool> read_bool_arg(CommandArgs& args, std::string_view key) {
  const nlohmann::json* value = TRY(require(args, key));
  if (!value->is_boolean()) return invalid_args(args, key, json::invalid_type_text(*value, "a boolean"));
  return value->get<bool>();
}

std::string error_text_to_json(std::string_view text) {
  // Error texts carry system text (paths, names) that need not be valid UTF-8; the page gets what it can.
  return json::write_compact(nlohmann::json(lossy_utf8(text)));
}

CommandResult reject(const Error& error) {
  return CommandResult{false, error_text_to_json(error.text)};
}

CommandResult answer_unit_result(const Result<void>& result) {
  if (!result) return reject(result.error());
  // A unit success resolves the call with JSON null.
  return CommandResult{true, "null"};
}

CommandResult answer_bool_result(const Result<bool>& result) {
  return answer(result, [](bool value) { return std::string(value ? "true" : "false"); });
}

CommandResult answer_number_result(const Result<uint64_t>& result) {
  // The decimal digits are already a JSON number, so 42 becomes "42" with no writer involved.
  return answer(result, [](uint64_t value) { return std::to_string(value); });
}

CommandResult answer_string_result(const Result<std::string>& result) {
  return answer(result, [](const std::string& value) { return json::write_compact(nlohmann::json(value)); });
}

CommandResult answer_string_list_result(const Result<std::vector<std::string>>& result) {
  return answer(result, [](const std::vector<std::string>& value) {
    return json::write_compact(nlohmann::json(value));
  });
}

CommandResult answer_process_list_result(const Result<std::vector<commands::ProcessInfo>>& result) {
  return answer(result, [](const std::vector<commands::ProcessInfo>& value) {
    // Each process's own serialization is joined with commas inside brackets, so an empty list
    // gives "[]".
    std::string out = "[";
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      out += commands::serialize_process_info(value[i]);
    }
    out += ']';
    return out;
  });
}

}  // namespace orvane::lib
