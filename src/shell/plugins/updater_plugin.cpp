// The page's updater: manifest check, download and signature verification.
#include "shell/plugins/updater_plugin.h"

#include <map>
#include <mutex>
#include <optional>

#include "shell/plugins/cpu_arch.h"
#include "shell/plugins/minisign.h"
#include "shell/plugins/os_identity.h"
#include "shell/plugins/plugin_args.h"
#include "shell/plugins/update_manifest.h"

namespace orvane::shell::plugins {

namespace {

// Updates found by checks, until the page downloads and installs them. A page that keeps checking
// without installing would otherwise pile them up.
constexpr std::size_t max_pending_updates = 8;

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

Result<nlohmann::json> install_update(UpdaterPlugin::State& state, std::uint64_t rid) {
  auto update = state.find(rid);
  if (!update) return fail(unknown_update_text(rid));
  std::optional<std::string> file;
  {
    // The bytes are taken out: verified or not, they are not installed, and they may be large.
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
  const std::string version = update->manifest.version.to_string();
  return fail("Installing updates is not supported on this platform: the update " + version +
              " was downloaded and its signature verified, but nothing was installed");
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
