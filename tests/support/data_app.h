// An application handle whose data directory is a given folder, for tests of the commands and the core.
#pragma once

#include <filesystem>
#include <utility>

#include "services/app.h"

namespace orvane::testing {

// Only the data directory is filled in: events and tasks stay unset unless a test adds them.
inline App app_with_data_dir(std::filesystem::path data_dir) {
  App app;
  app.resolve_app_data_dir = [dir = std::move(data_dir)]() -> Result<std::filesystem::path> { return dir; };
  return app;
}

}  // namespace orvane::testing
