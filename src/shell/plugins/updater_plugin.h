// The page's updater ("plugin:updater|…"): looks for a newer signed release, downloads it, checks its
// minisign signature and installs it. On Linux the release is the program's Debian package: it is offered
// only to a program that was installed from that package, and installed with dpkg once the package itself
// is checked (name, architecture, exact version, newer than the running program).
//
//   check                {automatic?}     -> null (nothing newer, or a program not installed from the
//                                            package, or for an automatic check a release that failed
//                                            to install here before) or the update:
//                                            {rid, currentVersion, version, date?, body?, rawJson}
//   download             {rid, channel?}  -> null; the file is kept for install, in a folder only the
//                                            program's own user may reach
//   install              {rid}            -> verifies the signature, checks the package and installs it
//   download_and_install {rid, channel?}  -> both
//
// Progress goes to the page as events named by `channel` (such as "updater://progress/1"), one payload per
// step: {"event": "Started", "data": {"contentLength": n}} (no contentLength when the server announced
// none), {"event": "Progress", "data": {"chunkLength": n}} and {"event": "Finished"}. Every command but an
// unknown one runs on a worker (the spawn function) and completes from there; the plugin may be destroyed
// while work is still running. Every failure of a download or an install is logged, and remembered so
// that the automatic check does not offer the same release again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/semantic_version.h"
#include "shell/host_plugin.h"
#include "shell/plugins/http_fetch.h"

namespace orvane::shell::plugins {

struct UpdaterSettings {
  // Manifest addresses, tried in order; "{{current_version}}", "{{target}}" and "{{arch}}" are filled in.
  std::vector<std::string> endpoints;
  // The minisign public key (the key line, the key file, or the key file in base64).
  std::string pubkey;
  config::SemanticVersion current_version;
  // The manifest's release key for this system, such as "linux-x86_64".
  std::string target;
  // The package the program ships in, and the system's Debian architecture.
  std::string package_name;
  std::function<Result<std::string>()> architecture;
  // The running program's path when it was installed from the package, or why it wasn't: such a program
  // is never offered an update.
  std::function<Result<std::filesystem::path>()> installed_program;
  // The updater's own folder, which nobody but the program's user (root) may reach: the downloads, and the
  // record of a release that failed to install. Fixed by the program, never taken from the environment.
  std::filesystem::path work_dir = "/var/cache/orvane";
  // Installs a verified and checked package file of the package `name`; the file's folder is private.
  std::function<Result<void>(const std::filesystem::path& package, std::string_view name)> install_package;
  // Told the installed program's path once an update is in place, so that the restart starts it rather
  // than the image that the installation replaced.
  std::function<void(const std::filesystem::path& program)> installed;
  HttpLimits manifest_limits{std::chrono::seconds(10), std::chrono::seconds(30), 1, std::chrono::seconds(30),
                             1 << 20};
  HttpLimits download_limits{std::chrono::seconds(10), std::chrono::milliseconds(0), 1024,
                             std::chrono::seconds(30), std::uint64_t{512} << 20};
};

// The settings from the application's build configuration, for this system: the Debian package, checked
// with dpkg's tools and installed with dpkg.
UpdaterSettings default_updater_settings(std::vector<std::string> endpoints, std::string pubkey,
                                         config::SemanticVersion current_version);

class UpdaterPlugin final : public HostPlugin {
 public:
  // Runs a task on a worker thread and returns at once.
  using Spawn = std::function<void(std::function<void()>)>;
  // Sends one progress message to the page as the event named by `channel` (the call's "channel" value, a
  // string), with the message as its payload. Called from a worker thread.
  using ChannelSend = std::function<void(const nlohmann::json& channel, nlohmann::json message)>;
  // Receives the progress messages of one download.
  using ProgressReport = std::function<void(nlohmann::json message)>;

  UpdaterPlugin(UpdaterSettings settings, Spawn spawn, ChannelSend send);
  ~UpdaterPlugin() override;

  std::string_view module() const override { return "updater"; }
  void handle(std::string_view command, const nlohmann::json& args, CallCompletion done) override;

  // The commands' work, blocking, with results as values.
  // `automatic`: the check at start-up, which passes over a release that failed to install here.
  Result<nlohmann::json> check(bool automatic = false);
  Result<nlohmann::json> download(std::uint64_t rid, const ProgressReport& report);
  Result<nlohmann::json> install(std::uint64_t rid);

  struct State;

 private:
  std::shared_ptr<State> state_;
  Spawn spawn_;
  ChannelSend send_;
};

}  // namespace orvane::shell::plugins
