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
  const std::filesystem::path marker = TRY(services::app_dir(app)) / "first_run_done";
  // Anything under the marker's name counts, a directory or a half-written file included.
  if (platform::file_metadata(marker)) return false;
  // Any failure to look (not only a missing marker) falls through to writing it; the writes then report
  // what is really wrong.
  TRY(platform::create_directories(marker.parent_path()));
  TRY(platform::write_file(marker, "ok"));
  return true;
}

}  // namespace orvane::commands
