// The page's updater: manifest check, download, signature verification and the package's installation.
#include "shell/plugins/updater_plugin.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// A folder of our own for one download, removed with its contents when the update is done with.
class PrivateDir {
 public:
  static Result<PrivateDir> make(const std::filesystem::path& parent);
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

// Makes the updater's folder when it is missing, and checks that nobody but this program's user may
// replace what it holds: it is a real folder of ours that nobody else may enter, and no folder above it
// lets another user rename or swap its entries (one that others may write is allowed only with the sticky
// bit, over an entry of ours).
Result<void> make_private(const std::filesystem::path& dir) {
  const std::string refused = "The update folder " + platform::path_text(dir) + " is not private: ";
  if (!dir.is_absolute()) return fail(refused + "it is not an absolute path");
  std::error_code error;
  std::filesystem::create_directories(dir.parent_path(), error);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(refused + platform::last_os_error().text);
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return fail(refused + platform::last_os_error().text);
  if (!S_ISDIR(info.st_mode)) return fail(refused + "it is not a folder");
  if (info.st_uid != ::geteuid()) return fail(refused + "it belongs to user " + std::to_string(info.st_uid));
  if ((info.st_mode & 077) != 0) return fail(refused + "other users may reach it");
  uid_t below_owner = info.st_uid;
  for (std::filesystem::path above = dir.parent_path();; above = above.parent_path()) {
    struct stat folder {};
    if (::lstat(above.c_str(), &folder) != 0) return fail(refused + platform::last_os_error().text);
    const bool others_write = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool guarded = (folder.st_mode & S_ISVTX) != 0 && below_owner == ::geteuid();
    if (!S_ISDIR(folder.st_mode) || (folder.st_uid != 0 && folder.st_uid != ::geteuid()) ||
        (others_write && !guarded))
      return fail(refused + platform::path_text(above) + " may be changed by other users");
    below_owner = folder.st_uid;
    if (above == above.parent_path()) break;
  }
  return {};
}

Result<PrivateDir> PrivateDir::make(const std::filesystem::path& parent) {
  TRY(make_private(parent));
  std::string pattern = platform::path_text(parent / "download-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(platform::last_os_error());
  return PrivateDir(pattern);
}

struct DownloadedFile {
  PrivateDir dir;
  std::filesystem::path file;
};

struct PendingUpdate {
  UpdateManifest manifest;
  std::shared_ptr<DownloadedFile> download;  // once downloaded, until installed
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The record of the release that failed to install on this machine, in the updater's folder.
std::filesystem::path failed_record(const UpdaterSettings& settings) {
  return settings.work_dir / "failed-version";
}

void remember_failure(const UpdaterSettings& settings, const config::SemanticVersion& version) {
  if (make_private(settings.work_dir))
    (void)platform::write_file(failed_record(settings), version.to_string(), /*owner_only=*/true);
}

bool failed_before(const UpdaterSettings& settings, const config::SemanticVersion& version) {
  auto text = platform::read_file(failed_record(settings));
  return text && *text == version.to_string();
}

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

Result<nlohmann::json> check_updates(UpdaterPlugin::State& state, bool automatic) {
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
      const HttpResponse response = TRY(http_get(url, settings.manifest_limits));
      // "No Content" is how a server that answers per version says there is nothing newer.
      if (response.status == 204) return UpdateManifest{settings.current_version, {}, {}, {}};
      return parse_update_manifest(response.body);
    }();
    if (!manifest) {
      // The next endpoint may still answer; report every failure only when none does.
      errors += (errors.empty() ? "" : "; ") + manifest.error().text;
      continue;
    }
    if (config::compare_precedence(manifest->version, settings.current_version) <= 0) return nullptr;
    // The start-up would otherwise lead to the same failure at every start; the settings screen's check
    // still offers it.
    if (automatic && failed_before(settings, manifest->version)) {
      log::emit_log_record(log::Level::Info, updater_log_target,
                           "The update " + manifest->version.to_string() +
                               " failed to install here before: the automatic check does not offer it again");
      return nullptr;
    }
    // A newer release must exist for this system, or there is nothing to offer.
    if (auto release = release_file_for(*manifest, settings.target); !release)
      return fail("Update check failed: " + release.error().text);

    nlohmann::json answer{
        {"currentVersion", current}, {"version", manifest->version.to_string()}, {"rawJson", manifest->raw}};
    // Absent descriptions are left out rather than sent as null.
    if (manifest->pub_date) answer["date"] = *manifest->pub_date;
    if (manifest->notes) answer["body"] = *manifest->notes;
    answer["rid"] = state.add(std::make_shared<PendingUpdate>(PendingUpdate{std::move(*manifest), nullptr}));
    return answer;
  }
  return fail("Update check failed: " + errors);
}

std::string unknown_update_text(std::uint64_t rid) {
  return "Unknown update " + std::to_string(rid) + ": check for updates again";
}

Result<nlohmann::json> download_update(UpdaterPlugin::State& state, PendingUpdate& update,
                                       const UpdaterPlugin::ProgressReport& report) {
  auto release = release_file_for(update.manifest, state.settings.target);
  if (!release) return fail("Update download failed: " + release.error().text);
  auto dir = PrivateDir::make(state.settings.work_dir);
  if (!dir) return fail("Update download failed: " + dir.error().text);
  const std::filesystem::path path = dir->path() / "update.deb";
  // A new file in our own folder: nothing of anyone else's can be opened here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Update download failed: " + platform::last_os_error().text);
  File file(::fdopen(fd, "wb"));
  if (!file) {
    ::close(fd);
    return fail("Update download failed: " + platform::last_os_error().text);
  }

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
  // The body goes straight to the file: however large the release, it is never held in memory.
  const HttpSink write = [&](std::string_view piece) -> Result<void> {
    if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size())
      return fail("the update could not be saved: " + platform::last_os_error().text);
    return {};
  };
  auto response = http_stream(release->url, state.settings.download_limits, write, &progress);
  if (!response) return fail("Update download failed: " + response.error().text);
  if (std::fclose(file.release()) != 0)
    return fail("Update download failed: the update could not be saved: " + platform::last_os_error().text);
  if (report) report({{"event", "Finished"}});
  auto downloaded = std::make_shared<DownloadedFile>(DownloadedFile{std::move(*dir), path});
  std::lock_guard lock(state.mutex);
  update.download = std::move(downloaded);
  return nullptr;
}

Result<nlohmann::json> install_package_file(const UpdaterSettings& settings,
                                            const std::filesystem::path& file,
                                            const config::SemanticVersion& version) {
  if (!settings.install_package || !settings.architecture)
    return fail("Installing updates is not supported on this platform");
  auto program = settings.installed_program ? settings.installed_program()
                                            : Result<std::filesystem::path>(std::filesystem::path());
  if (!program) return fail("The update was refused: " + program.error().text);
  auto fields = read_debian_package(file);
  if (!fields) return fail("The update was refused: " + fields.error().text);
  const std::string architecture = TRY(settings.architecture());
  TRY(check_update_package(*fields,
                           {settings.package_name, architecture, version, settings.current_version}));
  log::emit_log_record(log::Level::Info, updater_log_target, "Installing the update " + fields->version);
  TRY(settings.install_package(file, settings.package_name));
  log::emit_log_record(log::Level::Info, updater_log_target, "Installed the update " + fields->version);
  if (settings.installed) settings.installed(*program);
  return nullptr;
}

Result<nlohmann::json> verify_and_install(UpdaterPlugin::State& state, PendingUpdate& update) {
  std::shared_ptr<DownloadedFile> download;
  {
    // The file is taken out: it is installed at most once, and its folder goes with it.
    std::lock_guard lock(state.mutex);
    download.swap(update.download);
  }
  if (!download) return fail("The update has not been downloaded yet");
  auto release = release_file_for(update.manifest, state.settings.target);
  if (!release) return fail("Update installation failed: " + release.error().text);
  const MinisignPublicKey key = TRY(parse_minisign_public_key(state.settings.pubkey));
  // The file is checked where it lies, in a folder that nobody else may change: dpkg installs the very
  // bytes that were verified.
  File file(std::fopen(download->file.c_str(), "rb"));
  if (!file) return fail("Update installation failed: " + platform::last_os_error().text);
  TRY(verify_minisign_file(file.get(), release->signature, key));
  file.reset();
  return install_package_file(state.settings, download->file, update.manifest.version);
}

// A failed step is logged, and remembered for its release.
Result<nlohmann::json> logged_step(UpdaterPlugin::State& state, const PendingUpdate& update,
                                   Result<nlohmann::json> outcome, std::string_view what) {
  if (outcome) return outcome;
  log::emit_log_record(log::Level::Error, updater_log_target,
                       "The update " + update.manifest.version.to_string() + " was not " + std::string(what) +
                           ": " + outcome.error().text);
  remember_failure(state.settings, update.manifest.version);
  return outcome;
}

Result<nlohmann::json> download_step(UpdaterPlugin::State& state, std::uint64_t rid,
                                     const UpdaterPlugin::ProgressReport& report) {
  auto update = state.find(rid);
  if (!update) return fail(unknown_update_text(rid));
  return logged_step(state, *update, download_update(state, *update, report), "downloaded");
}

Result<nlohmann::json> install_step(UpdaterPlugin::State& state, std::uint64_t rid) {
  auto update = state.find(rid);
  if (!update) return fail(unknown_update_text(rid));
  auto installed = logged_step(state, *update, verify_and_install(state, *update), "installed");
  if (installed) {
    std::error_code ignored;
    std::filesystem::remove(failed_record(state.settings), ignored);
  }
  return installed;
}

}  // namespace

Result<nlohmann::json> UpdaterPlugin::check(bool automatic) {
  return check_updates(*state_, automatic);
}

Result<nlohmann::json> UpdaterPlugin::download(std::uint64_t rid, const ProgressReport& report) {
  return download_step(*state_, rid, report);
}

Result<nlohmann::json> UpdaterPlugin::install(std::uint64_t rid) {
  return install_step(*state_, rid);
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
  bool automatic = false;
  ProgressReport report;
  if (command == "check") {
    auto flag = call_args.option_flag("automatic", false);
    if (!flag) {
      complete_guarded(done, [&]() -> Result<nlohmann::json> { return std::unexpected(flag.error()); });
      return;
    }
    automatic = *flag;
  } else {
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
  auto task = [state = state_, is_check = command == "check", automatic, downloads, installs, rid,
               report = std::move(report), done = std::move(done)] {
    complete_guarded(done, [&]() -> Result<nlohmann::json> {
      if (is_check) return check_updates(*state, automatic);
      if (downloads) {
        auto downloaded = download_step(*state, rid, report);
        if (!downloaded || !installs) return downloaded;
      }
      return install_step(*state, rid);
    });
  };
  if (!spawn_) {
    task();  // no worker to hand it to: a shell without one waits here
    return;
  }
  spawn_(std::move(task));
}

}  // namespace orvane::shell::plugins
