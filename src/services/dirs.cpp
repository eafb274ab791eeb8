// The application data directory and the paths derived from it.
#include "services/dirs.h"

#include <string>

#include "platform/files.h"
#include "platform/paths.h"

namespace orvane::services {
namespace {

const std::filesystem::path& identifier_path() {
  static const std::filesystem::path path = platform::path_from_text(app_identifier);
  return path;
}

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir() {
  auto base = platform::roaming_app_data_dir();
  if (!base) return fail("Failed to resolve the application data directory: " + base.error().text);
  return *base / identifier_path();
}

Result<std::filesystem::path> resolve_app_log_dir() {
  auto base = platform::local_app_data_dir();
  if (!base) return fail("Failed to resolve the application log directory: " + base.error().text);
  return *base / identifier_path() / "logs";
}

Result<std::filesystem::path> app_dir(const App& app) {
  // A handle without a resolver is a wiring fault of the caller; answer it rather than crash.
  if (!app.resolve_app_data_dir) return fail("Failed to resolve the application data directory");
  return app.resolve_app_data_dir();
}

Result<std::filesystem::path> config_file_path(const App& app) {
  return TRY(app_dir(app)) / "orvane_config.json";
}

Result<std::filesystem::path> profile_path(const App& app, std::string_view profile) {
  // The page passes ids that it made, but the id still arrives from outside: a separator, a drive prefix or
  // a NUL could point the path anywhere, so such an id names no profile.
  if (profile.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
    return fail("Invalid profile id: " + std::string(profile));
  }
  return TRY(app_dir(app)) / "profiles" / platform::path_from_text(std::string(profile) + ".json");
}

Result<std::filesystem::path> get_logs_dir(const App& app) {
  std::filesystem::path logs = TRY(app_dir(app)) / "logs";
  if (auto created = platform::create_directories(logs); !created) {
    return fail("Failed to create logs directory: " + created.error().text);
  }
  return logs;
}

}  // namespace orvane::services
