// The page's grants as a table, the access check and the scopes.
#include "config/permissions.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/app_config.h"

namespace orvane::config {
namespace {

// The only window pattern that any grant in this table carries, so every plugin command is
// admitted only from a window whose label glob_match accepts against it.
constexpr std::string_view main_window_only[] = {main_window_label};

// Several granted permission sets name some commands; each set contributes its own, identical grant.
constexpr Grant plain_grants[] = {
    {.windows = main_window_only, .webviews = {}, .origin = Origin::Local, .scope_id = std::nullopt},
    {.windows = main_window_only, .webviews = {}, .origin = Origin::Local, .scope_id = std::nullopt},
    {.windows = main_window_only, .webviews = {}, .origin = Origin::Local, .scope_id = std::nullopt},
    {.windows = main_window_only, .webviews = {}, .origin = Origin::Local, .scope_id = std::nullopt},
};
// Returns the first `count` of the four identical grants, so `count` must not exceed four. A key
// given n of them yields n equal grants from resolve_grants, which check_page_call folds into one
// permit.
constexpr std::span<const Grant> grants(std::size_t count) {
  return std::span(plain_grants).first(count);
}
// The only grant with a scope id, so open_path is the only command whose permit carries one, and
// scope_lookup turns that id into a command scope.
constexpr Grant open_path_grants[] = {
    {.windows = main_window_only, .webviews = {}, .origin = Origin::Local, .scope_id = open_path_scope_id},
};

constexpr PermissionEntry permissions[] = {
    {"plugin:app|app_hide", grants(1)},
    {"plugin:app|app_show", grants(1)},
    {"plugin:app|bundle_type", grants(1)},
    {"plugin:app|identifier", grants(1)},
    {"plugin:app|name", grants(1)},
    {"plugin:app|set_app_theme", grants(1)},
    {"plugin:app|shell_version", grants(1)},
    {"plugin:app|version", grants(1)},
    {"plugin:event|emit", grants(1)},
    {"plugin:event|emit_to", grants(1)},
    {"plugin:event|listen", grants(1)},
    {"plugin:event|unlisten", grants(1)},
    {"plugin:fs|copy_file", grants(1)},
    {"plugin:fs|create", grants(1)},
    {"plugin:fs|exists", grants(4)},
    {"plugin:fs|fstat", grants(2)},
    {"plugin:fs|ftruncate", grants(1)},
    {"plugin:fs|lstat", grants(2)},
    {"plugin:fs|mkdir", grants(3)},
    {"plugin:fs|open", grants(1)},
    {"plugin:fs|read", grants(1)},
    {"plugin:fs|read_dir", grants(3)},
    {"plugin:fs|read_file", grants(2)},
    {"plugin:fs|read_text_file", grants(2)},
    {"plugin:fs|read_text_file_lines", grants(2)},
    {"plugin:fs|read_text_file_lines_next", grants(2)},
    {"plugin:fs|remove", grants(1)},
    {"plugin:fs|rename", grants(2)},
    // These two name no command of the module: no call ever matches them.
    {"plugin:fs|scope-app-index", grants(1)},
    {"plugin:fs|scope-app-recursive", grants(1)},
    {"plugin:fs|seek", grants(1)},
    {"plugin:fs|stat", grants(2)},
    {"plugin:fs|truncate", grants(1)},
    {"plugin:fs|unwatch", grants(1)},
    {"plugin:fs|watch", grants(2)},
    {"plugin:fs|write", grants(1)},
    {"plugin:fs|write_file", grants(1)},
    {"plugin:fs|write_text_file", grants(1)},
    {"plugin:image|from_bytes", grants(1)},
    {"plugin:image|from_path", grants(1)},
    {"plugin:image|new", grants(1)},
    {"plugin:image|rgba", grants(1)},
    {"plugin:image|size", grants(1)},
    {"plugin:log|log", grants(1)},
    {"plugin:menu|append", grants(1)},
    {"plugin:menu|create_default", grants(1)},
    {"plugin:menu|get", grants(1)},
    {"plugin:menu|insert", grants(1)},
    {"plugin:menu|is_checked", grants(1)},
    {"plugin:menu|is_enabled", grants(1)},
    {"plugin:menu|items", grants(1)},
    {"plugin:menu|new", grants(1)},
    {"plugin:menu|popup", grants(1)},
    {"plugin:menu|prepend", grants(1)},
    {"plugin:menu|remove", grants(1)},
    {"plugin:menu|remove_at", grants(1)},
    {"plugin:menu|set_accelerator", grants(1)},
    {"plugin:menu|set_as_app_menu", grants(1)},
    {"plugin:menu|set_as_help_menu_for_nsapp", grants(1)},
    {"plugin:menu|set_as_window_menu", grants(1)},
    {"plugin:menu|set_as_windows_menu_for_nsapp", grants(1)},
    {"plugin:menu|set_checked", grants(1)},
    {"plugin:menu|set_enabled", grants(1)},
    {"plugin:menu|set_icon", grants(1)},
    {"plugin:menu|set_text", grants(1)},
    {"plugin:menu|text", grants(1)},
    {"plugin:notification|batch", grants(1)},
    {"plugin:notification|cancel", grants(1)},
    {"plugin:notification|check_permissions", grants(1)},
    {"plugin:notification|create_channel", grants(1)},
    {"plugin:notification|delete_channel", grants(1)},
    {"plugin:notification|get_active", grants(1)},
    {"plugin:notification|get_pending", grants(1)},
    {"plugin:notification|is_permission_granted", grants(1)},
    {"plugin:notification|list_channels", grants(1)},
    {"plugin:notification|notify", grants(1)},
    {"plugin:notification|permission_state", grants(1)},
    {"plugin:notification|register_action_types", grants(1)},
    {"plugin:notification|register_listener", grants(1)},
    {"plugin:notification|remove_active", grants(1)},
    {"plugin:notification|request_permission", grants(1)},
    {"plugin:notification|show", grants(1)},
    {"plugin:opener|open_path", open_path_grants},
    {"plugin:opener|open_url", grants(1)},
    {"plugin:opener|reveal_item_in_dir", grants(1)},
    {"plugin:path|basename", grants(1)},
    {"plugin:path|dirname", grants(1)},
    {"plugin:path|extname", grants(1)},
    {"plugin:path|is_absolute", grants(1)},
    {"plugin:path|join", grants(1)},
    {"plugin:path|normalize", grants(1)},
    {"plugin:path|resolve", grants(1)},
    {"plugin:path|resolve_directory", grants(1)},
    {"plugin:process|exit", grants(1)},
    {"plugin:process|restart", grants(1)},
    {"plugin:resources|close", grants(1)},
    {"plugin:tray|get_by_id", grants(1)},
    {"plugin:tray|new", grants(1)},
    {"plugin:tray|remove_by_id", grants(1)},
    {"plugin:tray|set_icon", grants(1)},
    {"plugin:tray|set_icon_as_template", grants(1)},
    {"plugin:tray|set_menu", grants(1)},
    {"plugin:tray|set_show_menu_on_left_click", grants(1)},
    {"plugin:tray|set_temp_dir_path", grants(1)},
    {"plugin:tray|set_title", grants(1)},
    {"plugin:tray|set_tooltip", grants(1)},
    {"plugin:tray|set_visible", grants(1)},
    {"plugin:updater|check", grants(2)},
    {"plugin:updater|download", grants(2)},
    {"plugin:updater|download_and_install", grants(2)},
    {"plugin:updater|install", grants(2)},
    {"plugin:webview|get_all_webviews", grants(1)},
    {"plugin:webview|internal_toggle_devtools", grants(1)},
    {"plugin:webview|webview_position", grants(1)},
    {"plugin:webview|webview_size", grants(1)},
    {"plugin:window|available_monitors", grants(1)},
    {"plugin:window|close", grants(1)},
    {"plugin:window|current_monitor", grants(1)},
    {"plugin:window|cursor_position", grants(1)},
    {"plugin:window|get_all_windows", grants(1)},
    {"plugin:window|hide", grants(1)},
    {"plugin:window|inner_position", grants(1)},
    {"plugin:window|inner_size", grants(1)},
    {"plugin:window|internal_toggle_maximize", grants(1)},
    {"plugin:window|is_always_on_top", grants(1)},
    {"plugin:window|is_closable", grants(1)},
    {"plugin:window|is_decorated", grants(1)},
    {"plugin:window|is_enabled", grants(1)},
    {"plugin:window|is_focused", grants(1)},
    {"plugin:window|is_fullscreen", grants(1)},
    {"plugin:window|is_maximizable", grants(1)},
    {"plugin:window|is_maximized", grants(1)},
    {"plugin:window|is_minimizable", grants(1)},
    {"plugin:window|is_minimized", grants(1)},
    {"plugin:window|is_resizable", grants(1)},
    {"plugin:window|is_visible", grants(1)},
    {"plugin:window|minimize", grants(1)},
    {"plugin:window|monitor_from_point", grants(1)},
    {"plugin:window|outer_position", grants(1)},
    {"plugin:window|outer_size", grants(1)},
    {"plugin:window|primary_monitor", grants(1)},
    {"plugin:window|scale_factor", grants(1)},
    {"plugin:window|set_focus", grants(1)},
    {"plugin:window|set_minimizable", grants(1)},
    {"plugin:window|set_title", grants(1)},
    {"plugin:window|show", grants(1)},
    {"plugin:window|theme", grants(1)},
    {"plugin:window|title", grants(1)},
};

// The lookup is a binary search, so the table must stay in byte order with no key twice.
static_assert(std::ranges::is_sorted(permissions, std::ranges::less{}, &PermissionEntry::key) &&
              std::ranges::adjacent_find(permissions, std::ranges::equal_to{}, &PermissionEntry::key) ==
                  std::end(permissions));

// True when any pattern matches the whole label. An empty span, like the webviews of every grant
// here, matches nothing.
bool any_pattern_matches(std::span<const std::string_view> patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [&](std::string_view pattern) { return glob_match(pattern, label); });
}

bool entry_matches(const nlohmann::json& entry, std::string_view field, std::string_view value) {
  const nlohmann::json* pattern = &entry;
  if (entry.is_object()) {
    const auto member = entry.find(std::string(field));
    if (member == entry.end()) return false;
    pattern = &*member;
  }
  // Values that are neither strings nor objects holding a string under `field`, such as numbers or
  // arrays, never match.
  return pattern->is_string() && glob_match(pattern->get_ref<const std::string&>(), value);
}

// An empty list matches nothing, so an empty deny list refuses nothing and an empty allow list
// admits nothing.
bool list_matches(const nlohmann::json& list, std::string_view field, std::string_view value) {
  return std::ranges::any_of(list,
                             [&](const nlohmann::json& entry) { return entry_matches(entry, field, value); });
}

}  // namespace

std::span<const PermissionEntry> allowed_permissions() {
  return permissions;
}

std::vector<Grant> resolve_grants(std::string_view command, std::string_view window_label,
                                  std::string_view webview_label, Origin origin) {
  // lower_bound gives the first key not less than the command, which may be another key or the
  // end. For "plugin:fs|re" it lands on "plugin:fs|read", so the equality test below is needed.
  const auto found =
      std::ranges::lower_bound(permissions, command, std::ranges::less{}, &PermissionEntry::key);
  std::vector<Grant> matching;
  if (found == std::end(permissions) || found->key != command) return matching;
  // Each matching grant is kept, duplicates included: "plugin:fs|exists" yields four equal grants
  // for a Local call from the main window.
  for (const Grant& grant : found->grants) {
    // The origin must be equal, and every grant in the table is Local, so a call from a Remote
    // page resolves to nothing and check_page_call refuses it.
    if (grant.origin != origin) continue;
    if (any_pattern_matches(grant.windows, window_label) ||
        any_pattern_matches(grant.webviews, webview_label)) {
      matching.push_back(grant);
    }
  }
  return matching;
}

Result<CallPermit> check_page_call(std::string_view command, std::string_view window_label,
                                   std::string_view webview_label, Origin origin) {
  // The program declares no permission list for its own commands, so they are never checked.
  if (!command.starts_with(plugin_prefix)) return CallPermit{};
  // The channel fetch name starts with the plugin prefix but has no table entry, so it is admitted
  // here before the lookup would refuse it.
  if (command == channel_fetch_command) return CallPermit{};
  const std::vector<Grant> granted = resolve_grants(command, window_label, webview_label, origin);
  // An unknown key, a Remote origin and a window label that no pattern accepts all end here with
  // the same message.
  if (granted.empty()) return fail("Command " + std::string(command) + " not allowed by ACL");
  CallPermit permit;
  // Scope ids are gathered in order of first appearance and each only once, and grants without an
  // id add nothing. So a permit for "plugin:fs|exists" has no ids, while one for
  // "plugin:opener|open_path" has open_path_scope_id.
  for (const Grant& grant : granted) {
    if (grant.scope_id && std::ranges::find(permit.scope_ids, *grant.scope_id) == permit.scope_ids.end()) {
      permit.scope_ids.push_back(*grant.scope_id);
    }
  }
  return permit;
}

// Both scopes are built afresh on each call: the command scope depends only on `scope_id` and the
// global scope only on `module`, and any other id or module leaves that field empty.
ScopeSet scope_lookup(std::optional<std::uint32_t> scope_id, std::string_view module) {
  ScopeSet scopes;
  // An empty scope_id never equals the constant, so a command without a scope id gets no command
  // scope.
  if (scope_id == open_path_scope_id) {
    scopes.command =
        Scope{.allow = nlohmann::json::array({{{"path", "**/*"}}}), .deny = nlohmann::json::array()};
  }
  if (module == "fs") {
    scopes.global = Scope{.allow = nlohmann::json::array({"**/*"}), .deny = nlohmann::json::array()};
  } else if (module == "opener") {
    scopes.global = Scope{
        .allow = nlohmann::json::array({
            {{"url", "mailto:*"}},
            {{"url", "tel:*"}},
            {{"url", "http://*"}},
            {{"url", "https://*"}},
        }),
        .deny = nlohmann::json::array(),
    };
  }
  return scopes;
}

// The command scope is checked before the global one. A deny match in either returns false at
// once, even after an allow match in the other; otherwise any allow match in either admits.
bool scope_allows(const ScopeSet& scopes, std::string_view field, std::string_view value) {
  bool allowed = false;
  for (const auto* scope : {&scopes.command, &scopes.global}) {
    // An absent scope neither admits nor refuses, so with both scopes absent the result is false.
    if (!scope->has_value()) continue;
    if (list_matches((*scope)->deny, field, value)) return false;
    allowed = allowed || list_matches((*scope)->allow, field, value);
  }
  return allowed;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // The pattern as a small automaton: a literal character, a star (any run of characters), or a fork
  // that either goes on with the next step or jumps ahead. "**/" is a fork past itself or on to "*/", so
  // it matches nothing at all or any run that ends in a separator; any other run of stars is one star.
  struct Step {
    enum class Kind { Literal, Star, Fork } kind;
    char literal = 0;
    std::size_t jump = 0;  // Fork: the step it may go on with instead of the next one
  };
  // Steps are numbered from zero in pattern order; the index one past the last step is the
  // accepting state.
  std::vector<Step> steps;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.substr(i).starts_with("**/")) {
      steps.push_back({.kind = Step::Kind::Fork, .jump = steps.size() + 3});
      steps.push_back({.kind = Step::Kind::Star});
      steps.push_back({.kind = Step::Kind::Literal, .literal = '/'});
      i += 3;
    } else if (pattern[i] == '*') {
      steps.push_back({.kind = Step::Kind::Star});
      while (i < pattern.size() && pattern[i] == '*') ++i;
    } else {
      // Every other character, including '/', '?' and '[', is a literal that matches only itself.
      steps.push_back({.kind = Step::Kind::Literal, .literal = pattern[i]});
      ++i;
    }
  }

  // Every way the text read so far can be matched is followed at once: `at[s]` says that some way has
  // reached step s. Each character costs one pass over the steps, so no pattern makes the match take
  // more than pattern length times text length, and nothing backtracks.
  std::vector<char> at(steps.size() + 1, 0);
  std::vector<char> next(steps.size() + 1, 0);
  // A star and a fork may be passed without reading anything; both only lead forward, so one pass in
  // order settles every such move.
  auto follow_empty_moves = [&](std::vector<char>& reached) {
    for (std::size_t s = 0; s < steps.size(); ++s) {
      if (!reached[s]) continue;
      if (steps[s].kind != Step::Kind::Literal) reached[s + 1] = 1;
      if (steps[s].kind == Step::Kind::Fork) reached[steps[s].jump] = 1;
    }
  };
  at[0] = 1;
  follow_empty_moves(at);
  for (const char c : text) {
    std::ranges::fill(next, 0);
    bool any = false;
    for (std::size_t s = 0; s < steps.size(); ++s) {
      if (!at[s]) continue;
      // A Star consumes the character and stays on the same step, so it can go on reading any
      // number more.
      if (steps[s].kind == Step::Kind::Star) {
        next[s] = 1;
        any = true;
      } else if (steps[s].kind == Step::Kind::Literal && steps[s].literal == c) {
        next[s + 1] = 1;
        any = true;
      }
    }
    // With no live state, no later character can match, so the text is refused at once; pattern
    // "a.js" on text "b.js" stops at the first character.
    if (!any) return false;
    follow_empty_moves(next);
    at.swap(next);
  }
  // The text matches only when the accepting state is live after its last character. An empty text
  // matches only if empty moves alone reach the end, as they do for "*".
  return at[steps.size()] != 0;
}

}  // namespace orvane::config
