// The application's compiled-in configuration: identity, package information, the one window, the build
// settings, the bundle icons and the updater's settings. The native side reads no settings of its own.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "config/semantic_version.h"

namespace orvane::config {

// Names the per-user folders (data directory, log directory) and the single-instance identity.
inline constexpr std::string_view identifier = "com.orvane.application";
inline constexpr std::string_view product_name = "Orvane";
// The version chosen when the program is configured ("0.11.0" unless the build sets another).
extern const std::string_view version_text;

// The Debian package's name, and where it installs the program.
extern const std::string_view package_name;
extern const std::string_view installed_program;

// The label by which the page and the single-instance hand-over find the one window.
inline constexpr std::string_view main_window_label = "main";

enum class WindowTheme { Light, Dark };

struct WindowConfig {
  std::string_view label;
  std::string_view url;  // an application path served from the asset store
  std::string_view title;
  double width = 0;  // inner size, logical pixels
  double height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool decorations = true;
  bool focus = true;
  bool shadow = true;
  bool center = false;
  bool drag_drop_enabled = true;
  std::optional<WindowTheme> theme;  // none: follow the system until the page sets one
};

// Used by development builds only, which load the page from a local server; this program never does.
struct BuildSettings {
  std::string_view dev_url;
  std::string_view frontend_dist;  // relative to the native project; its files become the asset keys
};

struct UpdaterSettings {
  std::span<const std::string_view> endpoints;  // tried in this order
  std::string_view install_mode;
  std::string_view pubkey;  // base64 of the two-line minisign public-key file
};

struct AppConfig {
  std::string_view identifier;
  std::string_view product_name;
  std::span<const WindowConfig> windows;  // exactly one: the main window
  BuildSettings build;
  std::span<const std::string_view> bundle_icons;  // for the installer; never read at run time
  std::optional<std::string_view> bundle_type;     // the kind of package the program ships in, if any
  UpdaterSettings updater;
};

struct PackageInfo {
  std::string_view name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
};

// The configuration proper. Every value is a constant of the build.
AppConfig app_config();

// The main window's settings (the one entry of app_config().windows).
const WindowConfig& main_window();

// The package information, its version text parsed. Fails only if the constant version text were invalid;
// start-up treats that as fatal.
Result<PackageInfo> package_info();

// The plugin settings as the updater reads them: one object under "updater" with "endpoints",
// "installMode" and "pubkey", in that order.
nlohmann::ordered_json plugin_settings(const AppConfig& config);

}  // namespace orvane::config
