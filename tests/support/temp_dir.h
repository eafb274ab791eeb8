// A fresh directory under the system's temporary folder for one test, removed with its content afterwards.
#pragma once

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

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
  // A file that a thread of the test still holds open (a core's log, written until the core's pipes close)
  // may not go at once: on Windows it can stay, pending deletion, until it is closed. So the removal is tried
  // again for a while, and what is left after that stays behind.
  ~TempDir() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      remove_tree(path_);
      std::error_code error;
      if (!std::filesystem::exists(std::filesystem::symlink_status(path_, error))) return;
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  // Each entry is tried once, links are removed and not followed. std::filesystem::remove_all isn't used: on
  // Windows it tries a file pending deletion again for as long as it is listed, and never returns.
  static void remove_tree(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
      for (std::filesystem::directory_iterator entry(path, error), end; !error && entry != end;
           entry.increment(error)) {
        remove_tree(entry->path());
      }
    }
    std::filesystem::remove(path, error);
  }

  std::filesystem::path path_;
};

}  // namespace orvane::testing
