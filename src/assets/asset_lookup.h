// How a request path from the page's origin becomes a file of the asset store, and the content type it is
// served with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"

namespace orvane::assets {

// The log target of the lookup's debug lines.
inline constexpr std::string_view log_target = "orvane_app_lib::assets";

struct ServedAsset {
  std::string key;  // the table key that answered
  std::vector<std::uint8_t> bytes;
  std::string_view content_type;
};

// The file for a request path: the path itself, then with ".html", then with "/index.html", then
// "/index.html" (so the page's router can show the route or its error page); each miss is logged at debug
// level. None when even "/index.html" can't be had: the shell answers that request with status 500.
std::optional<ServedAsset> lookup_asset(const AssetStore& store, std::string_view request_path);

// By the key's extension: HTML, script, style sheet, fonts, images, JSON; anything else is plain bytes.
std::string_view content_type_for(std::string_view key);

}  // namespace orvane::assets
