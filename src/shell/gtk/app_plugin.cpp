// The app plugin: the application's name, version and identifier, the web engine's version, showing and
// hiding the application's window, and the window theme.
#include "shell/gtk/window_plugins.h"

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/gtk/table_plugin.h"

namespace orvane::shell::gtk {
namespace {

using plugins::CallArgs;
using Json = nlohmann::json;

// A null "theme" argument gives no theme, which set_theme turns into the system's preference read
// at build; a "light" or "dark" string picks that theme; any other value, a non-string included,
// fails with error text that names the argument.
Result<std::optional<Theme>> read_theme(const CallArgs& args) {
  const Json& theme = args.raw("theme");
  if (theme.is_null()) return std::optional<Theme>();
  if (theme == "light") return std::optional<Theme>(Theme::Light);
  if (theme == "dark") return std::optional<Theme>(Theme::Dark);
  return fail(args.error_text("theme", "unknown variant, expected `light` or `dark`"));
}

}  // namespace

// The identity moves into a shared pointer so the bundle_type body can hold it, while the text
// bodies copy their strings now; the shell is captured by reference, so it must outlive the
// plugin.
std::shared_ptr<HostPlugin> make_app_plugin(GtkShell& shell, AppIdentity identity) {
  auto id = std::make_shared<AppIdentity>(std::move(identity));
  // Each text body answers one fixed string, captured by value, and ignores its arguments.
  auto text = [](std::string value) {
    return [value](const CallArgs&) -> Result<Json> { return Json(value); };
  };
  // Acts only on the shell's one window, labelled by the context; with no such window the call
  // still answers null without error, and a failed show or hide is discarded.
  auto set_all_visible = [&shell](bool visible) {
    return [&shell, visible](const CallArgs&) -> Result<Json> {
      const std::string label(shell.context().window.label);
      if (!shell.has_page_window(label)) return Json(nullptr);
      if (visible) {
        (void)shell.send_window_message(label, WindowMessage::Show);
      } else {
        (void)shell.hide_window(label);
      }
      return Json(nullptr);
    };
  };
  // Read once, when the plugin is made, in the form "WebKitGTK major.minor.micro".
  const std::string engine = "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                             std::to_string(webkit_get_minor_version()) + "." +
                             std::to_string(webkit_get_micro_version());
  // The map is keyed by command name; std::less<> lets a lookup use a string_view without building
  // a string.
  return std::make_shared<TablePlugin>("app", std::map<std::string, TablePlugin::Body, std::less<>>{
                                                  {"version", text(id->version)},
                                                  {"name", text(id->name)},
                                                  {"identifier", text(id->identifier)},
                                                  {"shell_version", text(engine)},
                                                  {"bundle_type",
                                                   [id](const CallArgs&) -> Result<Json> {
                                                     // An identity without a bundle type answers null
                                                     // rather than failing.
                                                     return id->bundle_type ? Json(*id->bundle_type)
                                                                            : Json(nullptr);
                                                   }},
                                                  {"app_show", set_all_visible(true)},
                                                  {"app_hide", set_all_visible(false)},
                                                  {"set_app_theme",
                                                   [&shell](const CallArgs& args) -> Result<Json> {
                                                     // TRY returns read_theme's error before set_theme
                                                     // runs, so a bad value leaves the theme unchanged.
                                                     shell.set_theme(TRY(read_theme(args)));
                                                     return Json(nullptr);
                                                   }},
                                              });
}

}  // namespace orvane::shell::gtk
