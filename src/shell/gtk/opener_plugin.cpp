// The opener plugin: links and paths opened with the system's default handler, within the opener's scopes.
#include "shell/gtk/window_plugins.h"

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "config/permissions.h"
#include "shell/gtk/gtk_util.h"
#include "shell/gtk/table_plugin.h"

namespace orvane::shell::gtk {
namespace {

using plugins::CallArgs;
using Json = nlohmann::json;

// Launches the system's default handler for a URI without waiting for it.
Result<Json> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = "Failed to open " + uri + ": " + (error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return fail(text);
  }
  return Json(nullptr);
}

Result<std::string> file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GCharPtr uri(g_file_get_uri(file));
  g_object_unref(file);
  if (!uri) return fail("Failed to open " + path + ": not a path");
  return std::string(uri.get());
}

}  // namespace

std::shared_ptr<HostPlugin> make_opener_plugin() {
  // Opens the default handler for a file URI made from the path the page named, within the path scopes.
  auto open_file = [](std::function<std::string(const std::string&)> to_open) {
    return [to_open = std::move(to_open)](const CallArgs& args) -> Result<Json> {
      const std::string path = TRY(args.string("path"));
      const config::ScopeSet scopes = config::scope_lookup(config::open_path_scope_id, "opener");
      if (!config::scope_allows(scopes, "path", path)) return fail("Not allowed to open path " + path);
      return launch_default(TRY(file_uri(to_open(path))));
    };
  };
  return std::make_shared<TablePlugin>(
      "opener", std::map<std::string, TablePlugin::Body, std::less<>>{
                    {"open_url",
                     [](const CallArgs& args) -> Result<Json> {
                       const std::string url = TRY(args.string("url"));
                       const config::ScopeSet scopes = config::scope_lookup(std::nullopt, "opener");
                       if (!config::scope_allows(scopes, "url", url))
                         return fail("Not allowed to open url " + url);
                       return launch_default(url);
                     }},
                    {"open_path", open_file([](const std::string& path) { return path; })},
                    {"reveal_item_in_dir", open_file([](const std::string& path) {
                       return std::string(GCharPtr(g_path_get_dirname(path.c_str())).get());
                     })},
                });
}

}  // namespace orvane::shell::gtk
