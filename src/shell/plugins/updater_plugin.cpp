// The page's updater: manifest check, download, signature verification and the package's installation.
#include "shell/plugins/updater_plugin.h"

#include <stdlib.h>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "config/app_config.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "shell/plugins/cpu_arch.h"
#include "shell/plugins/debian_package.h"
#include "shell/plugins/minisign.h"
#include "shell/plugins/os_identity.h"
#include "shell/plugins/plugin_args.h"
#include "shell/plugins/update_manifest.h"

namespace orvane::shell::plugins {

namespace {

// Updates found by checks, until the page downloads and installs them. A page that keeps checking
// without installing would otherwise pile them up.
constexpr std::size_t max_pending_updates = 8;

constexpr std::string_view updater_log_target = "orvane_app_lib::updater";

struct PendingUpdate {
  UpdateManifest manifest;
  std::optional<std::string> file;  // the downloaded bytes
};

}  // namespace

struct UpdaterPlugin::State {
  UpdaterSettings settings;
  std::mutex mutex;
  std::uint64_t next_rid = 1;
  std::map<std::uint64_t, std::shared_ptr<PendingUpdate>> pending;

  std::shared_ptr<PendingUpdate> find(std::uint64_t rid) {
    std::lock_guard lock(mutex);
    auto found = pending.find(rid);
    return found == pending.end() ? nullptr : found->second;
  }

  std::uint64_t add(std::shared_ptr<PendingUpdate> update) {
    std::lock_guard lock(mutex);
    const std::uint64_t rid = next_rid++;
    pending.emplace(rid, std::move(update));
    while (pending.size() > max_pending_updates) pending.erase(pending.begin());
    return rid;
  }
};

UpdaterSettings default_updater_settings(std::vector<std::string> endpoints, std::string pubkey,
                                         config::SemanticVersion current_version) {
  UpdaterSettings settings;
  settings.endpoints = std::move(endpoints);
  settings.pubkey = std::move(pubkey);
  settings.current_version = std::move(current_version);
  settings.target = update_target();
  settings.package_name = std::string(config::package_name);
  settings.architecture = host_debian_architecture;
  settings.installed_program = [name = settings.package_name] { return packaged_program(name); };
  settings.install_package = install_debian_package;
  return settings;
}

UpdaterPlugin::UpdaterPlugin(UpdaterSettings settings, Spawn spawn, ChannelSend send)
    : state_(std::make_shared<State>()), spawn_(std::move(spawn)), send_(std::move(send)) {
  state_->settings = std::move(settings);
}

UpdaterPlugin::~UpdaterPlugin() = default;

namespace {

Result<nlohmann::json> check_updates(UpdaterPlugin::State& state) {
  const UpdaterSettings& settings = state.settings;
  if (settings.endpoints.empty()) return fail("Update check failed: no update endpoints are configured");
  // A program built from source, or copied elsewhere, can't be replaced by the package: offering it an
  // update would only strand its user on the update screen.
  if (settings.installed_program) {
    if (auto program = settings.installed_program(); !program) {
      log::emit_log_record(log::Level::Info, updater_log_target,
                           "No update is offered: " + program.error().text);
      return nullptr;
    }
  }
  const std::string current = settings.current_version.to_string();
  std::string errors;
  for (const auto& endpoint : settings.endpoints) {
    const std::string url = expand_endpoint(endpoint, current, settings.target, cpu_arch);
    auto manifest = [&]() -> Result<UpdateManifest> {
      auto response = http_get(url, settings.manifest_limits);
      if (!response) return std::unexpected(response.error());
      // "No Content" is how a server that answers per version says there is nothing newer.
      if (response->status == 204) return UpdateManifest{settings.current_version, {}, {}, {}};
      return parse_update_manifest(response->body);
    }();
    if (!manifest) {
      // The next endpoint may still answer; report every failure only when none does.
      errors += (errors.empty() ? "" : "; ") + manifest.error().text;
      continue;
    }
    if (config::compare_precedence(manifest->version, settings.current_version) <= 0) return nullptr;
    // A newer release must exist for this system, or there is nothing to offer.
    if (auto release = release_file_for(*manifest, settings.target); !release)
      return fail("Update check failed: " + release.error().text);

    nlohmann::json answer{
        {"currentVersion", current}, {"version", manifest->version.to_string()}, {"rawJson", manifest->raw}};
    // Absent descriptions are left out rather than sent as null.
    if (manifest->pub_date) answer["date"] = *manifest->pub_date;
    if (manifest->notes) answer["body"] = *manifest->notes;
    answer["rid"] =
        state.add(std::make_shared<PendingUpdate>(PendingUpdate{std::move(*manifest), std::nullopt}));
    return answer;
  }
  return fail("Update check failed: " + errors);
}

std::string unknown_update_text(std::uint64_t rid) {
  return "Unknown update " + std::to_string(rid) + ": check for updates again";
}

Result<nlohmann::json> download_update(UpdaterPlugin::State& state, std::uint64_t rid,
                                       const UpdaterPlugin::ProgressReport& report) {
  auto update = state.find(rid);
  if (!update) return fail(unknown_update_text(rid));
  auto release = release_file_for(update->manifest, state.settings.target);
  if (!release) return fail("Update download failed: " + release.error().text);

  HttpProgress progress;
  if (report) {
    progress.started = [&](std::optional<std::uint64_t> length) {
      // An unknown length is left out.
      nlohmann::json data = nlohmann::json::object();
      if (length) data["contentLength"] = *length;
      report({{"event", "Started"}, {"data", std::move(data)}});
    };
    progress.chunk = [&](std::size_t length) {
      report({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
    };
  }
  auto response = http_get(release->url, state.settings.download_limits, &progress);
  if (!response) return fail("Update download failed: " + response.error().text);
  if (report) report({{"event", "Finished"}});
  std::lock_guard lock(state.mutex);
  update->file = std::move(response->body);
  return nullptr;
}

// A folder of our own for the package file, readable by nobody else between the checks and dpkg.
class PrivateDir {
 public:
  static Result<PrivateDir> make() {
    std::error_code error;
    std::string pattern =
        platform::path_text(std::filesystem::temp_directory_path(error) / "orvane-update-XXXXXX");
    if (error) pattern = "/tmp/orvane-update-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(platform::last_os_error());
    return PrivateDir(pattern);
  }
  PrivateDir(PrivateDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  ~PrivateDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

Result<nlohmann::json> install_package_file(const UpdaterSettings& settings, const std::string& bytes,
                                            const config::SemanticVersion& version) {
  if (!settings.install_package || !settings.architecture)
    return fail("Installing updates is not supported on this platform");
  auto program = settings.installed_program ? settings.installed_program()
                                            : Result<std::filesystem::path>(std::filesystem::path());
  if (!program) return fail("The update was refused: " + program.error().text);
  auto dir = PrivateDir::make();
  if (!dir) return fail("The update could not be saved: " + dir.error().text);
  const std::filesystem::path file = dir->path() / "update.deb";
  if (auto saved = platform::write_file(file, bytes, /*owner_only=*/true); !saved)
    return fail("The update could not be saved to " + platform::path_text(file) + ": " + saved.error().text);
  auto fields = read_debian_package(file);
  if (!fields) return fail("The update was refused: " + fields.error().text);
  auto architecture = settings.architecture();
  if (!architecture) return std::unexpected(architecture.error());
  if (auto checked = check_update_package(
          *fields, {settings.package_name, *architecture, version, settings.current_version});
      !checked)
    return std::unexpected(checked.error());
  log::emit_log_record(log::Level::Info, updater_log_target, "Installing the update " + fields->version);
  if (auto installed = settings.install_package(file); !installed) return std::unexpected(installed.error());
  log::emit_log_record(log::Level::Info, updater_log_target, "Installed the update " + fields->version);
  if (settings.installed) settings.installed(*program);
  return nullptr;
}

Result<nlohmann::json> verify_and_install(UpdaterPlugin::State& state, std::uint64_t rid) {
  auto update = state.find(rid);
  if (!update) return fail(unknown_update_text(rid));
  std::optional<std::string> file;
  {
    // The bytes are taken out: they are installed at most once, and they may be large.
    std::lock_guard lock(state.mutex);
    file.swap(update->file);
  }
  if (!file) return fail("The update has not been downloaded yet");
  auto release = release_file_for(update->manifest, state.settings.target);
  if (!release) return fail("Update installation failed: " + release.error().text);
  auto key = parse_minisign_public_key(state.settings.pubkey);
  if (!key) return std::unexpected(key.error());
  if (auto verified = verify_minisign(*file, release->signature, *key); !verified)
    return std::unexpected(verified.error());
  return install_package_file(state.settings, *file, update->manifest.version);
}

Result<nlohmann::json> install_update(UpdaterPlugin::State& state, std::uint64_t rid) {
  auto installed = verify_and_install(state, rid);
  // The page stays on its update screen without a word: the log is where the reason is kept.
  if (!installed)
    log::emit_log_record(log::Level::Error, updater_log_target,
                         "The update was not installed: " + installed.error().text);
  return installed;
}

}  // namespace

Result<nlohmann::json> UpdaterPlugin::check() {
  return check_updates(*state_);
}

Result<nlohmann::json> UpdaterPlugin::download(std::uint64_t rid, const ProgressReport& report) {
  return download_update(*state_, rid, report);
}

Result<nlohmann::json> UpdaterPlugin::install(std::uint64_t rid) {
  return install_update(*state_, rid);
}

void UpdaterPlugin::handle(std::string_view command, const nlohmann::json& args, CallCompletion done) {
  const bool downloads = command == "download" || command == "download_and_install";
  const bool installs = command == "install" || command == "download_and_install";
  if (command != "check" && !downloads && !installs) {
    complete_guarded(
        done, [&]() -> Result<nlohmann::json> { return fail(unknown_command_text("updater", command)); });
    return;
  }

  const CallArgs call_args(command, args);
  std::uint64_t rid = 0;
  ProgressReport report;
  if (command != "check") {
    auto read = call_args.unsigned_integer("rid");
    auto channel = downloads ? call_args.optional_string("channel") : std::optional<std::string>();
    if (!read || !channel) {
      const Error error = !read ? read.error() : channel.error();
      complete_guarded(done, [&]() -> Result<nlohmann::json> { return std::unexpected(error); });
      return;
    }
    rid = *read;
    if (channel->has_value() && send_) {
      report = [send = send_, name = nlohmann::json(std::move(**channel))](nlohmann::json message) {
        send(name, std::move(message));
      };
    }
  }

  // The task holds the state, not the plugin, so it may outlive the plugin.
  auto task = [state = state_, is_check = command == "check", downloads, installs, rid,
               report = std::move(report), done = std::move(done)] {
    complete_guarded(done, [&]() -> Result<nlohmann::json> {
      if (is_check) return check_updates(*state);
      if (downloads) {
        auto downloaded = download_update(*state, rid, report);
        if (!downloaded || !installs) return downloaded;
      }
      return install_update(*state, rid);
    });
  };
  if (!spawn_) {
    task();  // no worker to hand it to: a shell without one waits here
    return;
  }
  spawn_(std::move(task));
}

}  // namespace orvane::shell::plugins
