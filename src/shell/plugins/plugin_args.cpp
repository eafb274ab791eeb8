// Reading a page call's named arguments, with the bridge's argument error texts.
#include "shell/plugins/plugin_args.h"

#include "json/describe.h"

namespace orvane::shell::plugins {
namespace {

const nlohmann::json& null_value() {
  // A function-local static, so raw and option can return a reference to null that stays valid for
  // the life of the process.
  static const nlohmann::json null_json;
  return null_json;
}

}  // namespace

std::string CallArgs::error_text(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
         "`: " + std::string(reason);
}

std::string CallArgs::type_error_text(std::string_view key, const nlohmann::json& found,
                                      std::string_view expected) const {
  return error_text(key, json::invalid_type_text(found, expected));
}

const nlohmann::json& CallArgs::raw(std::string_view key) const {
  // Arguments that are not an object, such as null or an array, read as having no members, so
  // every key gives null.
  if (!args_.is_object()) return null_value();
  auto found = args_.find(key);
  return found == args_.end() ? null_value() : *found;
}

Result<const nlohmann::json*> CallArgs::required(std::string_view key) const {
  if (args_.is_object()) {
    auto found = args_.find(key);
    if (found != args_.end()) return &*found;
  }
  // Absent keys and non-object arguments fail alike, e.g. "invalid args `path` for command
  // `basename`: command basename missing required key path".
  return fail(
      error_text(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
}

Result<std::string> CallArgs::string(std::string_view key) const {
  const nlohmann::json* value = TRY(required(key));
  if (!value->is_string()) return fail(type_error_text(key, *value, "a string"));
  return value->get<std::string>();
}

Result<std::optional<std::string>> CallArgs::optional_string(std::string_view key) const {
  const nlohmann::json& value = raw(key);
  // An explicit null counts as absent, the same as a missing key.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return fail(type_error_text(key, value, "a string"));
  return std::optional<std::string>(value.get<std::string>());
}

Result<std::uint64_t> CallArgs::unsigned_integer(std::string_view key) const {
  const nlohmann::json* value = TRY(required(key));
  // A reader may hold a non-negative number as signed or unsigned; both will do.
  if (!value->is_number_integer() || (!value->is_number_unsigned() && value->get<std::int64_t>() < 0))
    return fail(type_error_text(key, *value, "u64"));
  // Reached only for a non-negative integer, so the conversion keeps its value; -1 and 1.5 are
  // rejected above.
  return value->get<std::uint64_t>();
}

Result<std::vector<std::string>> CallArgs::strings(std::string_view key) const {
  const nlohmann::json* value = TRY(required(key));
  if (!value->is_array()) return fail(type_error_text(key, *value, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : *value) {
    // One bad element rejects the whole array, and the error names the array's key, not the
    // element's position.
    if (!item.is_string()) return fail(type_error_text(key, item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::string> CallArgs::bytes(std::string_view key) const {
  const nlohmann::json* value = TRY(required(key));
  if (!value->is_array()) return fail(type_error_text(key, *value, "a sequence"));
  std::string out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    // Each element must be an integer from 0 to 255: [0, 255] gives two bytes, while 256, -1 or
    // 1.0 is rejected.
    if (!item.is_number_integer() || item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255)
      return fail(type_error_text(key, item, "u8"));
    out.push_back(static_cast<char>(item.get<std::int64_t>()));
  }
  return out;
}

const nlohmann::json& CallArgs::option(std::string_view key) const {
  // A direct member that is null falls through to "options", so {"recursive": null, "options":
  // {"recursive": true}} reads true.
  if (const nlohmann::json& direct = raw(key); !direct.is_null()) return direct;
  const nlohmann::json& options = raw("options");
  if (!options.is_object()) return null_value();
  auto found = options.find(key);
  return found == options.end() ? null_value() : *found;
}

Result<bool> CallArgs::option_flag(std::string_view key, bool fallback) const {
  const nlohmann::json& value = option(key);
  if (value.is_null()) return fallback;
  // Only a JSON boolean is accepted; the string "true" or the number 1 is a type error.
  if (!value.is_boolean()) return fail(type_error_text(key, value, "a boolean"));
  return value.get<bool>();
}

nlohmann::json bytes_to_json(std::string_view bytes) {
  nlohmann::json out = nlohmann::json::array();
  out.get_ref<nlohmann::json::array_t&>().reserve(bytes.size());
  // Iterating as unsigned char keeps bytes at 128 and above positive, so the byte 0xFF becomes
  // 255, the form bytes() reads back.
  for (unsigned char byte : bytes) out.push_back(byte);
  return out;
}

CallOutcome outcome_of(Result<nlohmann::json> result) {
  if (result) return CallOutcome{true, std::move(*result)};
  // The error's text moves over unchanged as the rejection reason.
  return CallOutcome{false, std::move(result.error().text)};
}

std::string unknown_command_text(std::string_view module, std::string_view command) {
  // For example, "Command open of path is not supported".
  return "Command " + std::string(command) + " of " + std::string(module) + " is not supported";
}

}  // namespace orvane::shell::plugins
