// Small yes-or-no queries: administrator rights, development build, first run.
#include "commands/misc.h"

#include "platform/elevation.h"
#include "platform/files.h"
#include "services/dirs.h"

namespace orvane::commands {

bool is_adm() {
  return platform::is_elevated();
}

bool is_dev() {
  return false;
}

Result<bool> is_first_run(const App& app) {
  auto dir = services::app_dir(app);
  if (!dir) return std::unexpected(dir.error());
  const std::filesystem::path marker = *dir / "first_run_done";
  // Anything under the marker's name counts, a directory or a half-written file included.
  if (platform::file_metadata(marker)) return false;
  // Any failure to look (not only a missing marker) falls through to writing it; the writes then report
  // what is really wrong.
  if (auto created = platform::create_directories(marker.parent_path()); !created) {
    return std::unexpected(created.error());
  }
  if (auto written = platform::write_file(marker, "ok"); !written) return std::unexpected(written.error());
  return true;
}

}  // namespace orvane::commands
