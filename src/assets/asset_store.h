// The asset store: the page's files, each kept as one brotli stream under its path key, decompressed anew
// for every request; and the content-security hashes of its scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::assets {

struct AssetEntry {
  std::string_view key;                  // "/" + the file's path below the page build, "/" separated
  std::span<const std::uint8_t> stream;  // one complete brotli stream; identical files share one
};

// What the build step generates: entries sorted by key (byte order, no key twice) and the script hashes
// ("'sha256-…'", one per script file, in the order the build met them).
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;
};

class AssetStore {
 public:
  // The table must outlive the store; generated tables are constant data of the program.
  explicit AssetStore(const AssetTable& table) : table_(table) {}

  // The whole decompressed file, or none when the key is not in the table or its stream is damaged,
  // incomplete or followed by stray bytes.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Every (key, stored stream) pair, in table order.
  std::span<const AssetEntry> list() const { return table_.entries; }

  // The hashes a page may use: the script hashes, then the page's own (no page has any).
  std::vector<std::string_view> script_hashes(std::string_view page_key) const;

 private:
  AssetTable table_;
};

// Decompresses one brotli stream through 4096-byte input and output windows into a new buffer; none when
// the stream is damaged, incomplete or followed by stray bytes.
std::optional<std::vector<std::uint8_t>> decompress_stream(std::span<const std::uint8_t> stream);

}  // namespace orvane::assets
