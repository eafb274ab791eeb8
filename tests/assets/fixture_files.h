// Helpers shared by the asset tests: the fixture page on disk, read independently of the store.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvane::assets::testing_support {

inline const std::filesystem::path fixture_dir = ORVANE_ASSET_FIXTURE_DIR;

// The bytes of a fixture file named by its table key ("/index.html").
inline std::vector<std::uint8_t> fixture_bytes(const std::string& key) {
  std::ifstream in(fixture_dir / key.substr(1), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every fixture file as a table key, in byte order.
inline std::vector<std::string> fixture_keys() {
  std::vector<std::string> keys;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture_dir)) {
    if (entry.is_regular_file())
      keys.push_back("/" + entry.path().lexically_relative(fixture_dir).generic_string());
  }
  std::ranges::sort(keys);
  return keys;
}

}  // namespace orvane::assets::testing_support
