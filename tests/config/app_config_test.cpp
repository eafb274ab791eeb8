// The compiled-in configuration: the main window, the package information and the updater's settings.
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::config {
namespace {

// Standard base64 (with padding) to bytes; nothing on malformed input.
std::optional<std::string> decode_base64(std::string_view text) {
  // A character's position in this string is its 6-bit value.
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Only padded input is accepted, so the length must be a multiple of four.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // '=' may appear only in the last two positions. For a length of 8, '=' at index 6 or 7 ends
    // decoding, but at index 5 the check 5+2 < 8 rejects the input.
    if (text[i] == '=') {
      if (i + 2 < text.size()) return std::nullopt;
      break;
    }
    const std::size_t value = alphabet.find(text[i]);
    if (value == std::string_view::npos) return std::nullopt;
    // Bits build up six at a time, and a byte is emitted whenever eight or more are waiting. Four
    // characters move count through 6, 12→4, 10→2 and 8→0, giving three bytes. Bits shifted past
    // the top of the 32-bit word are dropped, which is harmless because only the low bits selected
    // by count and the mask are ever emitted.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

TEST(AppConfig, HasTheOneNonResizableMainWindow) {
  const AppConfig config = app_config();
  EXPECT_EQ(config.identifier, "com.orvane.application");
  EXPECT_EQ(config.product_name, "Orvane");
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& window = config.windows[0];
  // main_window() must return a reference to the very element held in windows, not to a copy of
  // it.
  EXPECT_EQ(&window, &main_window());
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Orvane");
  EXPECT_EQ(window.width, 350.0);
  EXPECT_EQ(window.height, 600.0);
  EXPECT_FALSE(window.resizable);
  EXPECT_FALSE(window.maximizable);
  EXPECT_TRUE(window.minimizable);
  EXPECT_TRUE(window.closable);
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.decorations);
  EXPECT_TRUE(window.focus);
  EXPECT_FALSE(window.center);
  EXPECT_FALSE(window.theme.has_value());
  EXPECT_EQ(config.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(config.bundle_icons.size(), 5u);
}

TEST(AppConfig, PackageInformationCarriesTheParsedVersion) {
  const auto package = package_info();
  ASSERT_TRUE(package.has_value()) << package.error().text;
  EXPECT_EQ(package->name, "Orvane");
  EXPECT_EQ(package->authors, "Kestrix");
  EXPECT_EQ(package->description, "Orvane - VPN от Орвани");
  // Comparing the whole struct also checks that the pre-release and build parts are empty.
  EXPECT_EQ(package->version,
            (SemanticVersion{.major = 0, .minor = 11, .patch = 0, .pre_release = "", .build = ""}));
  EXPECT_EQ(package->version.to_string(), "0.11.0");
}

TEST(AppConfig, UpdaterSettingsKeepTheirMemberOrder) {
  const AppConfig config = app_config();
  // ordered_json keeps insertion order, so the key string below checks the order in which
  // plugin_settings writes the members.
  const nlohmann::ordered_json plugins = plugin_settings(config);
  ASSERT_EQ(plugins.size(), 1u);
  const nlohmann::ordered_json& updater = plugins.at("updater");
  std::string keys;
  for (const auto& [key, value] : updater.items()) keys += key + ",";
  EXPECT_EQ(keys, "endpoints,installMode,pubkey,");
  EXPECT_EQ(updater["installMode"], "passive");
  ASSERT_EQ(updater["endpoints"].size(), config.updater.endpoints.size());
  // Makes sure there is at least one endpoint, so the loop below can't pass without checking
  // anything.
  ASSERT_FALSE(config.updater.endpoints.empty());
  for (std::size_t i = 0; i < config.updater.endpoints.size(); ++i) {
    EXPECT_EQ(updater["endpoints"][i], config.updater.endpoints[i]);
  }
  EXPECT_EQ(updater["pubkey"], config.updater.pubkey);
}

// Whatever key the build was given, it must be a minisign public-key file that the updater can read: a
// comment naming the key id, then "Ed" + the same id (little-endian) + a 32-byte Ed25519 key, in base64.
TEST(AppConfig, UpdateKeyIsAMinisignPublicKeyFile) {
  const std::string_view pubkey = app_config().updater.pubkey;
  const auto file = decode_base64(pubkey);
  ASSERT_TRUE(file.has_value()) << "not base64: " << pubkey;
  const std::string_view comment_lead = "untrusted comment: minisign public key ";
  ASSERT_TRUE(file->starts_with(comment_lead)) << *file;
  const std::size_t first_break = file->find('\n');
  ASSERT_NE(first_break, std::string::npos);
  // The key id is the text between the comment lead and the first newline. Sixteen hex digits make
  // eight bytes.
  const std::string key_id_hex = file->substr(comment_lead.size(), first_break - comment_lead.size());
  ASSERT_EQ(key_id_hex.size(), 16u) << key_id_hex;

  std::string key_line = file->substr(first_break + 1);
  // The second line must end with a newline, which is removed before decoding.
  ASSERT_TRUE(key_line.ends_with('\n'));
  key_line.pop_back();
  const auto key = decode_base64(key_line);
  ASSERT_TRUE(key.has_value()) << key_line;
  // 42 bytes = 2 for "Ed" + 8 for the key id + 32 for the Ed25519 key.
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");
  std::string id_from_key;
  // The id bytes at indices 2 to 9 are printed from last to first in uppercase hex. A
  // little-endian id stored in the key must then equal the id in the comment, and the comment's
  // hex must be uppercase.
  for (int i = 9; i >= 2; --i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>((*key)[static_cast<std::size_t>(i)]));
    id_from_key += hex;
  }
  EXPECT_EQ(id_from_key, key_id_hex);
}

}  // namespace
}  // namespace orvane::config
