// Reading a page call's named arguments, with the bridge's argument error texts.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "shell/host_plugin.h"

namespace orvane::shell::plugins {

// The named arguments of one call, read with the texts "invalid args `{key}` for command `{command}`: …".
class CallArgs {
 public:
  CallArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::uint64_t> unsigned_integer(std::string_view key) const;
  Result<std::vector<std::string>> strings(std::string_view key) const;
  // Bytes sent as an array of numbers 0 to 255.
  Result<std::string> bytes(std::string_view key) const;
  // The member itself, or null when absent.
  const nlohmann::json& raw(std::string_view key) const;

  // An option of the command: a member of the arguments themselves, else of their "options" object (pages
  // send either form), else null.
  const nlohmann::json& option(std::string_view key) const;
  // A boolean option; absent or null gives `fallback`.
  Result<bool> option_flag(std::string_view key, bool fallback) const;

  std::string_view command() const { return command_; }

  // "invalid args `{key}` for command `{command}`: {reason}", for members a command reads itself.
  std::string error_text(std::string_view key, std::string_view reason) const;
  // The same for a member of the wrong type, described as the JSON reader does (src/json/describe.h).
  std::string type_error_text(std::string_view key, const nlohmann::json& found,
                              std::string_view expected) const;

 private:
  Result<const nlohmann::json*> required(std::string_view key) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

// The JSON a page gets for bytes: an array of numbers.
nlohmann::json bytes_to_json(std::string_view bytes);

// A command's result as the page's outcome: the value resolves the call, the error's text rejects it.
CallOutcome outcome_of(Result<nlohmann::json> result);

// Runs a command body and completes the call with its result. Nothing escapes: an exception (exhausted
// memory, a bug) becomes a rejection, since no page call may end the program.
template <class Body>
void complete_guarded(const CallCompletion& done, Body&& body) noexcept {
  CallOutcome outcome;
  try {
    outcome = outcome_of(body());
  } catch (const std::exception& error) {
    outcome = CallOutcome{false, std::string("internal error: ") + error.what()};
  } catch (...) {
    outcome = CallOutcome{false, "internal error"};
  }
  try {
    done(std::move(outcome));
  } catch (...) {
    // The completion belongs to the shell; a failure there has nowhere left to go.
  }
}

// The rejection text for a command that a module doesn't offer.
std::string unknown_command_text(std::string_view module, std::string_view command);

}  // namespace orvane::shell::plugins
