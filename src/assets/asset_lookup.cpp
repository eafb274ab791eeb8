// The request-path lookup with its fallbacks, and the content types.
#include "assets/asset_lookup.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "base/utf8.h"
#include "log/log.h"

namespace orvane::assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" followed by two hexadecimal digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both following characters must exist and be hexadecimal, so a lone "%" or a "%4" at the end
    // is copied unchanged. "%2F" becomes '/', which make_key later treats as a separator.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A path's components joined by "/" behind a leading "/"; "\" separates as well, so both spellings of a
// path name the same key.
std::string make_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // The loop runs once past the last separator so the final component is also taken; start then
  // becomes size + 1 and the loop ends.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view component = path.substr(start, end - start);
    // Empty and "." components are dropped, so "a//./b\c" becomes "/a/b/c", and a path with no
    // components becomes "/".
    if (!component.empty() && component != ".") {
      key += '/';
      key += component;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

// The key quoted for a log line; control characters are escaped so that a request can't forge lines.
std::string log_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      // Room for a backslash, 'x', two hex digits and the terminating zero.
      std::array<char, 5> escaped;
      std::snprintf(escaped.data(), escaped.size(), "\\x%02x", byte);
      out += escaped.data();
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::optional<ServedAsset> serve(const AssetStore& store, std::string key) {
  auto bytes = store.get(key);
  if (!bytes) return std::nullopt;
  // The type comes from the key actually found, so a fallback to the root index is served as
  // text/html.
  const std::string_view type = content_type_for(key);
  return ServedAsset{.key = std::move(key), .bytes = std::move(*bytes), .content_type = type};
}

// The request path after the first three steps: trailing "/" off, decoded, leading "/" off.
std::string normalised_path(std::string_view request_path) {
  // Only one trailing slash is removed.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = lossy_utf8(percent_decode(request_path));
  if (path.starts_with('/')) path.erase(0, 1);
  // An empty request path, as from "/", becomes index.html.
  if (path.empty()) path = "index.html";
  return path;
}

}  // namespace

std::optional<ServedAsset> lookup_asset(const AssetStore& store, std::string_view request_path) {
  const std::string path = normalised_path(request_path);
  // Keys are tried in this order. For "/docs/" the path is "docs" and the keys are "/docs",
  // "/docs.html", "/docs/index.html" and "/index.html", so only a store without a root index
  // yields no asset.
  const std::array<std::string, 4> tries = {
      make_key(path),
      make_key(path + ".html"),
      make_key(path + "/index.html"),
      make_key("index.html"),
  };
  for (std::size_t i = 0; i < tries.size(); ++i) {
    if (auto served = serve(store, tries[i])) return served;
    // A debug line is written only between attempts, naming the miss and the next key; the last
    // miss logs nothing here.
    if (i + 1 < tries.size()) {
      log::emit_log_record(
          log::Level::Debug, log_target,
          "asset " + log_quoted(tries[i]) + " not found; trying " + log_quoted(tries[i + 1]));
    }
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"css", "text/css"},
      {"gif", "image/gif"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"mjs", "text/javascript"},
      {"otf", "font/otf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"webmanifest", "application/manifest+json"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  };
  // The extension is taken from the last path component only, so a dot in a directory name, as in
  // "a.b/file", gives no extension.
  const std::size_t slash = key.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  // ASCII letters are lowered, so "LOGO.PNG" maps to image/png.
  std::ranges::transform(extension, extension.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const auto& [known, type] : types) {
    if (extension == known) return type;
  }
  // An unknown extension, such as the "gitignore" of ".gitignore", falls back here like a name
  // without a dot.
  return "application/octet-stream";
}

}  // namespace orvane::assets
