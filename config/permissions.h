// The permissions granted to the page: which "plugin:MODULE|COMMAND" calls may run, from which window and
// origin, and the file and link scopes that the commands check themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace orvane::config {

// Where the calling page was served from: the application's own asset store, or anywhere else.
enum class Origin { Local, Remote };

struct Grant {
  std::span<const std::string_view> windows;   // glob patterns matched against the calling window's label
  std::span<const std::string_view> webviews;  // glob patterns matched against the calling web view's label
  Origin origin = Origin::Local;
  std::optional<std::uint32_t> scope_id;
};

struct PermissionEntry {
  std::string_view key;  // "plugin:" + module + "|" + command
  std::span<const Grant> grants;
};

// Page calls beginning with this go to a host plugin and are checked; every other name is one of the
// program's own commands, which are never checked.
inline constexpr std::string_view plugin_prefix = "plugin:";

// The host's internal call that hands the page the data of a channel (streamed results such as update
// progress). It is a plumbing call of the bridge, not a plugin command, so it is never refused.
inline constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";

// The command scope id of "plugin:opener|open_path".
inline constexpr std::uint32_t open_path_scope_id = 1;

// Every allowed key with its grants, sorted by key (byte order).
std::span<const PermissionEntry> allowed_permissions();

// The grants of `command` that apply to a call from this window, web view and origin; empty when none.
std::vector<Grant> resolve_grants(std::string_view command, std::string_view window_label,
                                  std::string_view webview_label, Origin origin);

// What an admitted call carries along: the scope ids of its grants (empty for the program's own commands).
struct CallPermit {
  std::vector<std::uint32_t> scope_ids;
};

// The check made for every page call before it runs. Fails with "Command NAME not allowed by ACL" when a
// plugin call has no grant.
Result<CallPermit> check_page_call(std::string_view command, std::string_view window_label,
                                   std::string_view webview_label, Origin origin);

// One scope: JSON values that admit (allow) or refuse (deny) a path or URL.
struct Scope {
  nlohmann::json allow = nlohmann::json::array();
  nlohmann::json deny = nlohmann::json::array();
};

// The scopes a scope-checking command receives: its grant's command scope, and its module's global scope.
struct ScopeSet {
  std::optional<Scope> command;
  std::optional<Scope> global;
};

// The command scope of `scope_id` (when given and known) and the global scope of `module` (when it has one).
ScopeSet scope_lookup(std::optional<std::uint32_t> scope_id, std::string_view module);

// True when some allow entry of either scope matches `value` and no deny entry does. An entry matches when
// it is a string pattern that matches, or an object whose member `field` ("path", "url") is one.
bool scope_allows(const ScopeSet& scopes, std::string_view field, std::string_view value);

// Glob match of the whole text: "*" matches any run of characters, separators included; "**/" also matches
// nothing at all, so "**/*" matches every path; every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace orvane::config
