// The asset store over the fixture page: every file comes back byte for byte, identical files share a
// stream, damaged streams answer none, and the script hashes match an independent SHA-256.
#include "assets/asset_store.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "fixture_files.h"
#include "orvane_fixture_page.h"

namespace orvane::assets {
namespace {

using testing_support::fixture_bytes;
using testing_support::fixture_dir;
using testing_support::fixture_keys;

// Each test gets its own store over the embedded fixture page.
AssetStore fixture_store() {
  return AssetStore(embedded::orvane_fixture_page());
}

// Scans for an exact key; on a miss it records a failure and returns the first entry, so callers
// always get a reference, which needs a non-empty table.
const AssetEntry& entry(const AssetStore& store, std::string_view key) {
  for (const AssetEntry& e : store.list()) {
    if (e.key == key) return e;
  }
  ADD_FAILURE() << "no entry " << key;
  return store.list().front();
}

TEST(AssetStore, HoldsEveryFileOfThePageBuildByteForByte) {
  const AssetStore store = fixture_store();
  std::vector<std::string> keys;
  for (const AssetEntry& e : store.list()) keys.emplace_back(e.key);
  EXPECT_EQ(keys, fixture_keys());  // table order is byte order, which the lookup relies on
  for (const std::string& key : keys) {
    const auto bytes = store.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, fixture_bytes(key)) << key;
  }
  // An empty file decodes to an empty vector and not to none, which keeps it apart from a missing
  // key.
  EXPECT_EQ(store.get("/images/empty.txt"), std::vector<std::uint8_t>{});
}

TEST(AssetStore, IdenticalFilesShareOneStream) {
  const AssetStore store = fixture_store();
  const auto shell = entry(store, "/index.html").stream.data();
  EXPECT_EQ(entry(store, "/firstRun.html").stream.data(), shell);
  EXPECT_EQ(entry(store, "/settings.html").stream.data(), shell);
  EXPECT_NE(entry(store, "/settings/update.html").stream.data(), shell);  // its links point one level up
  EXPECT_EQ(entry(store, "/images/hand wave.svg").stream.data(),
            entry(store, "/images/logo.svg").stream.data());

  std::set<const std::uint8_t*> distinct;
  for (const AssetEntry& e : store.list()) distinct.insert(e.stream.data());
  // Three entries reuse another entry's stream: the two route shells share the index's, and "hand
  // wave" shares the logo's. So the distinct data pointers number three fewer than the entries.
  EXPECT_EQ(distinct.size(), store.list().size() - 3);
}

// get does none of the lookup's work: it adds no leading slash and no ".html", folds no case,
// strips no trailing slash, and neither "" nor "/" is a key.
TEST(AssetStore, KeysMatchExactly) {
  const AssetStore store = fixture_store();
  for (const char* key : {"index.html", "/INDEX.HTML", "/index.html/", "/index", "", "/", "/missing.js"}) {
    EXPECT_FALSE(store.get(key).has_value()) << key;
  }
}

TEST(AssetStore, DamagedStreamsAnswerNone) {
  const AssetStore fixture = fixture_store();
  // Large enough that the decoder needs several input and output windows.
  const std::span<const std::uint8_t> good = entry(fixture, "/_app/immutable/chunks/stores.js").stream;
  ASSERT_GT(good.size(), 2 * 4096u);

  const std::vector<std::uint8_t> intact(good.begin(), good.end());
  const std::vector<std::uint8_t> truncated(good.begin(),
                                            good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  const std::vector<std::uint8_t> last_byte_missing(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> stray_byte = intact;
  stray_byte.push_back(0);
  const std::vector<std::uint8_t> garbage(64, 0xff);
  const std::vector<std::uint8_t> empty;

  // The rows are listed in byte order of their keys, the order the store's tables keep.
  const std::array entries = {
      AssetEntry{"/empty", empty},           AssetEntry{"/garbage", garbage},
      AssetEntry{"/intact", intact},         AssetEntry{"/last_byte_missing", last_byte_missing},
      AssetEntry{"/stray_byte", stray_byte}, AssetEntry{"/truncated", truncated},
  };
  const AssetStore store(AssetTable{.entries = entries, .script_hashes = {}});
  EXPECT_EQ(store.get("/intact"), fixture_bytes("/_app/immutable/chunks/stores.js"));
  // Only a stream that decodes completely with nothing left over gives an answer; an empty stream,
  // garbage, a cut stream and one with a stray byte after its end all answer none.
  for (const char* key : {"/empty", "/garbage", "/last_byte_missing", "/stray_byte", "/truncated"}) {
    EXPECT_FALSE(store.get(key).has_value()) << key;
  }
}

// SHA-256 by the system's own tool, then base64 by hand: nothing shared with the generator's libsodium.
std::string independent_script_hash(const std::filesystem::path& file) {
  const std::string command = "sha256sum -b '" + file.string() + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "sha256sum did not start";
  char hex[65] = {};
  // sha256sum prints the 64 hex digits of the digest first, so the first 64 bytes are the digest;
  // on failure an error text is returned instead, which can never equal a hash.
  const std::size_t read = std::fread(hex, 1, 64, pipe);
  pclose(pipe);
  if (read != 64) return "sha256sum gave no digest";

  std::vector<std::uint8_t> digest;
  for (std::size_t i = 0; i < 64; i += 2)
    digest.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  for (std::size_t i = 0; i < digest.size(); i += 3) {
    // Three digest bytes make four characters. The 32-byte digest gives ten full groups and a last
    // group of two bytes, whose missing third byte is padded with one "=", for 44 characters in
    // all.
    const std::uint32_t chunk = (digest[i] << 16) | ((i + 1 < digest.size() ? digest[i + 1] : 0) << 8) |
                                (i + 2 < digest.size() ? digest[i + 2] : 0);
    base64 += alphabet[(chunk >> 18) & 63];
    base64 += alphabet[(chunk >> 12) & 63];
    base64 += i + 1 < digest.size() ? alphabet[(chunk >> 6) & 63] : '=';
    base64 += i + 2 < digest.size() ? alphabet[chunk & 63] : '=';
  }
  // The wrapping adds 8 characters before the 44 and one after, the 53 checked below.
  return "'sha256-" + base64 + "'";
}

TEST(AssetStore, ScriptHashesMatchAnIndependentSha256OfEachScript) {
  const AssetStore store = fixture_store();
  std::vector<std::string> expected;
  for (const std::string& key : fixture_keys()) {
    if (key.ends_with(".js")) expected.push_back(independent_script_hash(fixture_dir / key.substr(1)));
  }
  ASSERT_EQ(expected.size(), 3u);

  // Both pages answer the same list: the hashes of all three scripts, in key order.
  for (const char* page : {"/index.html", "/settings/update.html"}) {
    const std::vector<std::string_view> hashes = store.script_hashes(page);
    const std::vector<std::string> actual(hashes.begin(), hashes.end());
    EXPECT_EQ(actual, expected) << page;
    for (const std::string& hash : actual) EXPECT_EQ(hash.size(), 53u) << hash;
  }
}

}  // namespace
}  // namespace orvane::assets
