// The compiled-in configuration values.
#include "config/app_config.h"

#include <utility>

#include "config/build_settings.h"

namespace orvane::config {

// These take their values from the build settings, which this file includes and the header leaves
// out; the header declares them extern.
const std::string_view version_text = build::version;
const std::string_view package_name = build::package_name;
const std::string_view installed_program = build::installed_program;

namespace {

// Static storage lets the span in app_config() and the reference from main_window() stay valid for
// the whole run; the array holds one entry.
constexpr WindowConfig windows[] = {{
    .label = main_window_label,
    .url = "index.html",
    .title = product_name,
    .width = 350.0,
    .height = 600.0,
    .resizable = false,
    .maximizable = false,
    .minimizable = true,
    .closable = true,  // the page decides what a close request does
    .visible = true,
    .decorations = true,
    .focus = true,
    .shadow = true,
    .center = false,  // the system places the window
    .drag_drop_enabled = true,
    .theme = std::nullopt,
}};

constexpr std::string_view bundle_icons[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

}  // namespace

AppConfig app_config() {
  // An empty bundle type from the build becomes nullopt, and any other text is kept as it is.
  return AppConfig{
      .identifier = identifier,
      .product_name = product_name,
      .windows = windows,
      .build = {.dev_url = "http://localhost:1420/", .frontend_dist = "../build"},
      .bundle_icons = bundle_icons,
      .bundle_type = build::bundle_type.empty() ? std::nullopt : std::optional(build::bundle_type),
      .updater = {.endpoints = build::update_endpoints,
                  .install_mode = "passive",
                  .pubkey = build::update_pubkey},
  };
}

const WindowConfig& main_window() {
  return windows[0];
}

Result<PackageInfo> package_info() {
  auto version = parse_semantic_version(version_text);
  // A parse failure goes back to the caller unchanged, with no PackageInfo built.
  if (!version) return std::unexpected(version.error());
  return PackageInfo{
      .name = "Orvane",
      .version = std::move(*version),
      .authors = "Kestrix",
      .description = "Orvane - VPN от Орвани",
  };
}

nlohmann::ordered_json plugin_settings(const AppConfig& config) {
  // Starting from an explicit array means an empty endpoint list still yields [] rather than null;
  // endpoints keep their span order.
  nlohmann::ordered_json endpoints = nlohmann::ordered_json::array();
  for (const std::string_view endpoint : config.updater.endpoints) endpoints.push_back(endpoint);
  // ordered_json keeps keys in insertion order, so "endpoints", "installMode" and "pubkey" come
  // out in that sequence.
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["endpoints"] = std::move(endpoints);
  updater["installMode"] = config.updater.install_mode;
  updater["pubkey"] = config.updater.pubkey;
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
  plugins["updater"] = std::move(updater);
  return plugins;
}

}  // namespace orvane::config
