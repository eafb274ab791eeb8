// A fresh directory under the system's temporary folder for one test, removed with its content afterwards.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::testing {

class TempDir {
 public:
  // The name starts with `label`. The default label holds a space on purpose: paths with spaces must reach
  // the core and other programs as one argument. Tests that want plain names pass a label without one.
  explicit TempDir(std::string_view label = "orvane test") {
    std::random_device random;
    // A taken name (a test program running in parallel, a leftover of a killed run) just means another try.
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / (std::string(label) + "-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::testing
