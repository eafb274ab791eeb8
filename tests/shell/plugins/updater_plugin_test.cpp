// The updater against a manifest and a release package served on 127.0.0.1, made by the real dpkg-deb and
// signed by the real minisign.
#include "shell/plugins/updater_plugin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "loopback_http_server.h"
#include "plugin_test_support.h"
#include "shell/plugins/debian_package.h"
#include "shell/plugins/minisign.h"
#include "shell/plugins/os_identity.h"
#include "shell/plugins/update_manifest.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvane::shell::plugins {
namespace {

class UpdaterTest : public ::testing::Test {
 protected:
  // Order matters here: proxies are bypassed before any request, minisign and dpkg-deb are looked
  // for before they are used, and the manifest is served last because manifest() embeds
  // signature_, which needs the package and the keys first.
  void SetUp() override {
    // Loopback only, whatever proxy the environment names.
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    if (!test::have_minisign()) GTEST_SKIP() << "minisign is not installed (scripts/setup.sh installs it)";
    auto keys = test::make_minisign_keys(tmp_.path(), "release");
    // A second, independent key pair; AnotherKeyIsRefused configures its public key, which did not
    // sign the release.
    auto other = test::make_minisign_keys(tmp_.path(), "other");
    ASSERT_TRUE(keys && other);
    keys_ = *keys;
    other_keys_ = *other;

    if (!test::have_dpkg_deb()) GTEST_SKIP() << "dpkg-deb is not installed";
    // The package is built for the host's own architecture, because a package for any other one is
    // refused, as the hurd-i386 case shows.
    auto architecture = host_debian_architecture();
    ASSERT_TRUE(architecture) << architecture.error().text;
    architecture_ = *architecture;

    // The release: the program's package, big enough to arrive in several pieces.
    auto deb = test::make_deb(tmp_.path(), "orvane", "0.12.0", architecture_, 300000);
    // The package is at least 300000 bytes, since make_deb stores that much incompressible payload
    // uncompressed.
    ASSERT_TRUE(deb);
    release_ = test::read_bytes(*deb);
    // signature_ always covers the untouched package; tests that serve other bytes keep it, so the
    // mismatch only shows when the download is verified.
    signature_ = sign(*deb);
    // 0.12.0 against the 0.11.0 set in make_plugin, so by default every check finds an update.
    serve_manifest("/latest.json", "0.12.0");
    server_.answer("/release.bin", {200, release_});
  }

  // On failure this records a nonfatal error and returns "", so the test goes on and fails later
  // at verification instead of throwing here.
  std::string sign(const fs::path& file) {
    auto signature = test::minisign_sign(keys_, file);
    EXPECT_TRUE(signature);
    return signature.value_or("");
  }

  // The entry keyed by update_target() points at file_path on the loopback server; the windows
  // entry must be ignored. The signature field is the base64 of minisign's signature text, always
  // signature_ unless the caller overwrites it.
  json manifest(const std::string& version, const std::string& file_path = "/release.bin") {
    return {{"version", version},
            {"notes", "Fixes"},
            {"pub_date", "2025-09-06T14:03:27Z"},
            {"platforms",
             {{update_target(), {{"url", server_.url(file_path)}, {"signature", encode_base64(signature_)}}},
              {"windows-x86_64", {{"url", "https://example.invalid/x.msi"}, {"signature", "x"}}}}}};
  }

  void serve_manifest(const std::string& path, const std::string& version) {
    server_.answer(path, {200, manifest(version).dump()});
  }

  // Passing other_keys_ makes the plugin trust a key that did not sign the release. Every hook
  // captures `this`, so the plugin must not outlive the fixture. Tasks from handle() run on
  // detached threads.
  UpdaterPlugin make_plugin(std::vector<std::string> endpoints, const test::MinisignKeys* keys = nullptr) {
    const test::MinisignKeys& key_files = keys ? *keys : keys_;
    // The configuration holds the key file in base64.
    UpdaterSettings settings =
        default_updater_settings(std::move(endpoints), encode_base64(test::read_bytes(key_files.public_key)),
                                 *config::parse_semantic_version("0.11.0"));
    // The program counts as installed from the package, and dpkg is not run: the test records what it
    // would install.
    settings.installed_program = [this]() -> Result<fs::path> {
      // An error here stands for a program not installed from the package; check() then offers
      // nothing and contacts no endpoint.
      if (!installed_program_) return fail(installed_program_.error().text);
      return *installed_program_;
    };
    // work_dir_ is copied when the plugin is made, so a test that changes it must do so before
    // calling make_plugin.
    settings.work_dir = work_dir_;
    // A zero stall_timeout means the settings' own limits are kept; only FailedDownloads sets
    // nonzero limits.
    if (download_limits_.stall_timeout.count() > 0) settings.download_limits = download_limits_;
    settings.install_package = [this](const fs::path& file, std::string_view name) -> Result<void> {
      // install can run on a worker thread started through handle(), so every recorded vector is
      // written under mutex_.
      std::lock_guard lock(mutex_);
      EXPECT_EQ(name, "orvane");
      installed_bytes_.push_back(test::read_bytes(file));
      installed_files_.push_back(file);
      // lstat reports a link as a link rather than its target. Mode bits are recorded only for a
      // folder owned by the effective user, otherwise 0, so a folder of another user can never
      // match the 0700 that is expected.
      struct stat folder {};
      EXPECT_EQ(::lstat(file.parent_path().c_str(), &folder), 0);
      installed_folder_modes_.push_back(folder.st_uid == ::geteuid() ? folder.st_mode & 0777 : 0);
      // Defaults to success; AFailedInstallation sets an error to check that it is passed back
      // unchanged.
      return install_result_;
    };
    // Receives the program path to restart after a successful install; an empty restart_programs_
    // proves that no restart happened.
    settings.installed = [this](const fs::path& program) {
      std::lock_guard lock(mutex_);
      restart_programs_.push_back(program);
    };
    // The second argument runs each task on its own detached thread; the third collects every
    // message sent to a channel, with the channel's name beside it.
    return UpdaterPlugin(
        std::move(settings), [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
        [this](const json& channel, json message) {
          std::lock_guard lock(mutex_);
          channel_messages_.push_back({{"channel", channel}, {"message", std::move(message)}});
        });
  }

  // Declared first because members are initialized in declaration order and work_dir_'s
  // initializer reads tmp_.path().
  test::TempDir tmp_{"orvane-plugins"};
  test::LoopbackHttpServer server_;
  test::MinisignKeys keys_;
  test::MinisignKeys other_keys_;
  std::string architecture_;
  std::string release_;
  std::string signature_;
  // Guards channel_messages_, the installed_* vectors and restart_programs_, which the hooks may
  // write from worker threads.
  std::mutex mutex_;
  std::vector<json> channel_messages_;
  Result<fs::path> installed_program_ = fs::path("/usr/lib/orvane/orvane");
  Result<void> install_result_;
  std::vector<std::string> installed_bytes_;
  std::vector<fs::path> installed_files_;
  std::vector<unsigned> installed_folder_modes_;  // the file's folder's mode when ours, else 0
  fs::path work_dir_ = tmp_.path() / "cache" / "orvane";
  // The designated initializer leaves every other HttpLimits field at its default.
  HttpLimits download_limits_{.stall_timeout = std::chrono::seconds(0)};  // zero: the settings' own
  std::vector<fs::path> restart_programs_;
};

TEST_F(UpdaterTest, NewerReleaseIsFoundDownloadedVerifiedAndInstalled) {
  UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")});
  auto update = plugin.check();
  ASSERT_TRUE(update) << update.error().text;
  ASSERT_TRUE(update->is_object()) << update->dump();
  EXPECT_EQ((*update)["version"], "0.12.0");
  EXPECT_EQ((*update)["currentVersion"], "0.11.0");
  EXPECT_EQ((*update)["date"], "2025-09-06T14:03:27Z");  // "pub_date"
  EXPECT_EQ((*update)["body"], "Fixes");                 // "notes"
  EXPECT_EQ((*update)["rawJson"], manifest("0.12.0"));
  // rid names this found update in the later download and install calls.
  const std::uint64_t rid = (*update)["rid"];

  std::vector<json> reports;
  ASSERT_TRUE(plugin.download(rid, [&](json message) { reports.push_back(std::move(message)); }));
  // The 300000-byte package comes in at least two pieces, giving Started, two or more Progress
  // reports and Finished.
  ASSERT_GE(reports.size(), 4u);  // Started, at least two pieces, Finished
  EXPECT_EQ(reports.front(), json({{"event", "Started"}, {"data", {{"contentLength", release_.size()}}}}));
  EXPECT_EQ(reports.back(), json({{"event", "Finished"}}));
  std::uint64_t received = 0;
  // Every report between the first and the last must be Progress, and their chunkLength values
  // must add up to the package size exactly, so that no byte is lost or counted twice.
  for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
    ASSERT_EQ(reports[i]["event"], "Progress");
    received += reports[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, release_.size());

  auto installed = plugin.install(rid);
  ASSERT_TRUE(installed) << installed.error().text;
  // A successful install answers JSON null.
  EXPECT_TRUE(installed->is_null());
  EXPECT_EQ(installed_bytes_, std::vector<std::string>{release_});
  // The restart receives the path that the installed_program hook gave.
  EXPECT_EQ(restart_programs_, std::vector<fs::path>{"/usr/lib/orvane/orvane"});
}

TEST_F(UpdaterTest, AProgramNotInstalledFromThePackageIsOfferedNothing) {
  installed_program_ = fail("/src/build/orvane was not installed from the package \"orvane\"");
  UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")});
  auto update = plugin.check();
  ASSERT_TRUE(update) << update.error().text;
  EXPECT_TRUE(update->is_null()) << update->dump();
  // No request at all: the installed program is checked before any endpoint is contacted.
  EXPECT_TRUE(server_.requests().empty());
}

// Correctly signed packages that are not the promised update are refused, and nothing is installed.
TEST_F(UpdaterTest, PackagesThatAreNotTheReleaseAreRefused) {
  const std::string refused = "The update was refused: ";
  struct Case {
    std::string package, version, architecture;
    std::string expected;  // the start of the refusal
  };
  // Every case is correctly signed with the release key, so only the checks of name, version and
  // architecture against the release can refuse it. Both a lower (0.10.0) and a higher (0.12.1)
  // version are refused, so the version must match exactly. The last case is an ar header followed
  // by junk, which dpkg-deb rejects.
  const std::vector<Case> cases = {
      {"orvane-tools", "0.12.0", architecture_, refused + "the package is \"orvane-tools\", not \"orvane\""},
      {"orvane", "0.10.0", architecture_,
       refused + "the package's version is 0.10.0, not the release's 0.12.0"},
      {"orvane", "0.12.1", architecture_,
       refused + "the package's version is 0.12.1, not the release's 0.12.0"},
      {"orvane", "0.12.0", "hurd-i386",
       refused + "the package is for the architecture \"hurd-i386\", not \"" + architecture_ + "\""},
      {"", "", "", refused + "The update is not a Debian package: dpkg-deb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    fs::path file = tmp_.path() / "not-a-package.bin";
    if (c.package.empty()) {
      test::write_bytes(file, "!<arch>\nnot really\n");
    } else {
      auto deb = test::make_deb(tmp_.path(), c.package, c.version, c.architecture);
      ASSERT_TRUE(deb);
      file = *deb;
    }
    server_.answer("/other.deb", {200, test::read_bytes(file)});
    json release = manifest("0.12.0", "/other.deb");
    // Each served file gets its own valid signature, so the signature check passes and the refusal
    // must come from the package's contents.
    release["platforms"][update_target()]["signature"] = encode_base64(sign(file));
    server_.answer("/latest.json", {200, release.dump()});
    // A fresh plugin for each case, so nothing found or downloaded in one case carries over to the
    // next.
    UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")});
    auto update = plugin.check();
    ASSERT_TRUE(update && update->is_object());
    ASSERT_TRUE(plugin.download((*update)["rid"], nullptr));
    auto installed = plugin.install((*update)["rid"]);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().text.starts_with(c.expected)) << installed.error().text;
  }
  // Checked after every case: the install hook was never called, so each refusal came before
  // install_package.
  EXPECT_TRUE(installed_bytes_.empty());
  EXPECT_TRUE(restart_programs_.empty());
}

TEST_F(UpdaterTest, AFailedInstallationSaysWhyAndRestartsNothingNew) {
  install_result_ = fail("dpkg could not install the update (exit code 1):\nNo space left on device");
  UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")});
  auto update = plugin.check();
  ASSERT_TRUE(update && update->is_object());
  ASSERT_TRUE(plugin.download((*update)["rid"], nullptr));
  auto installed = plugin.install((*update)["rid"]);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, install_result_.error().text);
  // The hook ran once, so the error came from the install itself and not earlier, and no restart
  // followed it.
  EXPECT_EQ(installed_bytes_.size(), 1u);
  EXPECT_TRUE(restart_programs_.empty());
}

TEST_F(UpdaterTest, OneChangedByteIsRefused) {
  std::string changed = release_;
  // XOR with 0x20 flips one bit at offset 123456, inside the 300000-byte payload. The download
  // still succeeds; the mismatch is only found at install.
  changed[123456] ^= 0x20;
  server_.answer("/release.bin", {200, changed});
  UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")});
  auto update = plugin.check();
  ASSERT_TRUE(update && update->is_object());
  ASSERT_TRUE(plugin.download((*update)["rid"], nullptr));
  auto installed = plugin.install((*update)["rid"]);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text,
            "Signature verification failed: the downloaded file does not match its signature");
}

TEST_F(UpdaterTest, AnotherKeyIsRefused) {
  // The plugin trusts the other pair's public key while the release was signed with keys_; the
  // refusal names the signing key.
  UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")}, &other_keys_);
  auto update = plugin.check();
  ASSERT_TRUE(update && update->is_object());
  ASSERT_TRUE(plugin.download((*update)["rid"], nullptr));
  auto installed = plugin.install((*update)["rid"]);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(
      installed.error().text.starts_with("Signature verification failed: the update was signed with key "))
      << installed.error().text;
}

// Each parameter is a manifest version that is not newer than 0.11.0, or "204" for an empty answer
// with that status.
class NoUpdate : public UpdaterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoUpdate, AnswersNull) {
  const std::string version = GetParam();
  if (version == "204") {
    server_.answer("/latest.json", {204, ""});
  } else {
    serve_manifest("/latest.json", version);
  }
  UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")});
  auto update = plugin.check();
  ASSERT_TRUE(update) << update.error().text;
  EXPECT_TRUE(update->is_null()) << update->dump();
}

// By semantic versioning, build metadata does not count toward precedence and a pre-release ranks
// below its release, so 0.11.0+build.7 equals 0.11.0 and 0.11.0-rc.1 is older than it.
INSTANTIATE_TEST_SUITE_P(Versions, NoUpdate,
                         ::testing::Values("0.10.0", "0.11.0", "0.11.0+build.7", "0.11.0-rc.1", "204"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names allow only letters, digits and underscores, so
                           // "0.11.0+build.7" becomes "0_11_0_build_7".
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST_F(UpdaterTest, ALaterEndpointAnswersWhenAnEarlierFails) {
  // A leading "v" is accepted and dropped, so the answer is 0.11.1, which is newer than 0.11.0.
  json second = manifest("v0.11.1");
  second.erase("notes");
  second.erase("pub_date");
  server_.answer("/second.json", {200, second.dump()});
  // The first endpoint answers 404, and the next is tried in order; the request list shows each of
  // them asked exactly once.
  UpdaterPlugin plugin = make_plugin({server_.url("/missing.json"), server_.url("/second.json")});
  auto update = plugin.check();
  ASSERT_TRUE(update) << update.error().text;
  EXPECT_EQ((*update)["version"], "0.11.1");
  EXPECT_FALSE(update->contains("date"));
  EXPECT_FALSE(update->contains("body"));
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/missing.json", "/second.json"}));
}

TEST_F(UpdaterTest, FailedChecksSayWhy) {
  server_.answer("/not-json", {200, "<html>"});
  // One byte over 1 << 20 = 1048576. The first answer announces its length; the second, with false
  // as its third field, does not, so the limit must also hold while the body is being read.
  server_.answer("/huge", {200, std::string((1 << 20) + 1, ' ')});
  server_.answer("/huge-unannounced", {200, std::string((1 << 20) + 1, ' '), false});
  json no_platform = manifest("0.12.0");
  no_platform["platforms"].erase(update_target());
  server_.answer("/no-platform", {200, no_platform.dump()});

  // When every endpoint fails, the error joins each endpoint's reason in order with "; ", as the
  // second case shows.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{server_.url("/missing.json")},
       "Update check failed: Request to " + server_.url("/missing.json") +
           " failed: the server answered with status 404"},
      {{server_.url("/not-json"), server_.url("/huge")},
       "Update check failed: Invalid release manifest: expected value at line 1 column 1; Request to " +
           server_.url("/huge") + " failed: the answer is larger than 1048576 bytes"},
      {{server_.url("/huge-unannounced")},
       "Update check failed: Request to " + server_.url("/huge-unannounced") +
           " failed: the answer is larger than 1048576 bytes"},
      {{"file:///etc/passwd"},
       "Update check failed: Only http and https addresses are allowed: file:///etc/passwd"},
      {{server_.url("/no-platform")},
       "Update check failed: The release manifest has no release for " + update_target()},
      {{}, "Update check failed: no update endpoints are configured"},
  };
  for (const auto& [endpoints, expected] : cases) {
    UpdaterPlugin plugin = make_plugin(endpoints);
    auto update = plugin.check();
    ASSERT_FALSE(update) << update->dump();
    EXPECT_EQ(update.error().text, expected);
  }
}

// The release is served without an announced length, so Started carries an empty data object
// instead of contentLength; install still succeeds.
TEST_F(UpdaterTest, UnknownLengthIsReportedAsNone) {
  server_.answer("/release.bin", {200, release_, false});
  UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")});
  auto update = plugin.check();
  ASSERT_TRUE(update && update->is_object());
  std::vector<json> reports;
  ASSERT_TRUE(
      plugin.download((*update)["rid"], [&](json message) { reports.push_back(std::move(message)); }));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), json({{"event", "Started"}, {"data", json::object()}}));
  EXPECT_TRUE(plugin.install((*update)["rid"]));
}

TEST_F(UpdaterTest, PageCallsCompleteFromWorkers) {
  UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")});
  // handle() answers through a callback that may fire on a worker thread; call() blocks on the
  // promise until it does, so the promise outlives the callback.
  auto call = [&](std::string_view command, json args) {
    std::promise<CallOutcome> answer;
    plugin.handle(command, args, [&](CallOutcome outcome) { answer.set_value(std::move(outcome)); });
    return answer.get_future().get();
  };

  const CallOutcome checked = call("check", json::object());
  ASSERT_TRUE(checked.ok) << checked.value.dump();
  const json rid = checked.value["rid"];

  // download_and_install sends its progress to the named channel and answers only once the install
  // has finished.
  const CallOutcome installed =
      call("download_and_install", {{"rid", rid}, {"channel", "updater://progress/7"}});
  EXPECT_TRUE(installed.ok) << installed.value.dump();
  EXPECT_TRUE(installed.value.is_null());
  {
    std::lock_guard lock(mutex_);
    ASSERT_GE(channel_messages_.size(), 3u);
    EXPECT_EQ(channel_messages_.front()["channel"], "updater://progress/7");
    EXPECT_EQ(channel_messages_.front()["message"]["event"], "Started");
    EXPECT_EQ(channel_messages_.back()["message"]["event"], "Finished");
  }

  // The downloaded bytes went with the install: a second install has nothing to install.
  EXPECT_EQ(call("install", {{"rid", rid}}).value, "The update has not been downloaded yet");
  EXPECT_EQ(call("install", {{"rid", 999}}).value, "Unknown update 999: check for updates again");
  // Bad or missing arguments are answered as an outcome whose value holds the error text.
  EXPECT_EQ(call("download", json::object()).value,
            "invalid args `rid` for command `download`: command download missing required key rid");
  EXPECT_EQ(call("download", {{"rid", rid}, {"channel", 7}}).value,
            "invalid args `channel` for command `download`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(call("uninstall", json::object()).value, "Command uninstall of updater is not supported");
}

// The release goes to the updater's own folder whatever TMPDIR says: a user who points TMPDIR at a folder of
// theirs (and keeps it through sudo) must not be able to swap the verified file before dpkg reads it.
TEST_F(UpdaterTest, TheReleaseIsKeptWhereOnlyTheProgramsUserReachesIt) {
  // A folder open to everyone and owned by user 65534, which TMPDIR will point at; the chown must
  // succeed for the test to go on.
  const fs::path users_tmp = tmp_.path() / "users-tmp";
  fs::create_directories(users_tmp);
  fs::permissions(users_tmp, fs::perms::all);
  ASSERT_EQ(::chown(users_tmp.c_str(), 65534, 65534), 0);
  // Sets TMPDIR for the rest of the test, and on leaving restores it or unsets it, even when an
  // ASSERT returns early.
  struct TmpdirFor {
    std::optional<std::string> saved;
    explicit TmpdirFor(const fs::path& dir) {
      if (const char* value = std::getenv("TMPDIR")) saved = value;
      ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TmpdirFor() { saved ? ::setenv("TMPDIR", saved->c_str(), 1) : ::unsetenv("TMPDIR"); }
  } tmpdir(users_tmp);
  UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")});
  auto update = plugin.check();
  ASSERT_TRUE(update && update->is_object());
  ASSERT_TRUE(plugin.download((*update)["rid"], nullptr));
  auto installed = plugin.install((*update)["rid"]);
  ASSERT_TRUE(installed) << installed.error().text;
  ASSERT_EQ(installed_files_.size(), 1u);
  // The download sits in a folder of its own directly below work_dir_.
  const fs::path folder = installed_files_[0].parent_path();
  EXPECT_EQ(folder.parent_path(), work_dir_);
  EXPECT_TRUE(fs::is_empty(users_tmp));
  // While the install hook ran, the download's folder was owned by the effective user with mode
  // 0700.
  EXPECT_EQ(installed_folder_modes_, std::vector<unsigned>{0700});
  struct stat work {};
  ASSERT_EQ(::lstat(work_dir_.c_str(), &work), 0);
  EXPECT_EQ(work.st_uid, ::geteuid());
  // work_dir_ itself is created for its owner alone.
  EXPECT_EQ(work.st_mode & 0777, 0700u);
  EXPECT_EQ(installed_bytes_, std::vector<std::string>{release_});
  // The download's folder goes once the update is done with.
  EXPECT_FALSE(fs::exists(folder));
}

// A folder that someone else could change is not used, and nothing is downloaded into it.
TEST_F(UpdaterTest, AnUpdateFolderThatOthersCouldChangeIsRefused) {
  const std::string refused = "Update download failed: The update folder ";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  // Each case prepares work_dir_ in a way that must be refused before anything is downloaded.
  const std::vector<Case> cases = {
      {"another user's",
       [](const fs::path& dir) {
         fs::create_directory(dir);
         (void)::chown(dir.c_str(), 65534, 65534);
       },
       "it belongs to user 65534"},
      {"open to others",
       [](const fs::path& dir) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms(0755));
       },
       "other users may reach it"},
      {"a link",
       [this](const fs::path& dir) {
         fs::create_directory(tmp_.path() / "elsewhere");
         fs::create_directory_symlink(tmp_.path() / "elsewhere", dir);
       },
       "it is not a folder"},
      {"under a folder that others may write",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         fs::permissions(dir, fs::perms(0700));
         // The folder itself is 0700, but its parent is open to writing by all, so the refusal
         // names the parent path; that is why the reason text begins with a space.
         fs::permissions(dir.parent_path(), fs::perms(0777));
       },
       " may be changed by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own parent folder, named after the case, so no case sees another's
    // folder.
    work_dir_ = tmp_.path() / c.name / "orvane";
    fs::create_directories(work_dir_.parent_path());
    c.make(work_dir_);
    UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")});
    auto update = plugin.check();
    ASSERT_TRUE(update && update->is_object());
    auto downloaded = plugin.download((*update)["rid"], nullptr);
    ASSERT_FALSE(downloaded);
    EXPECT_TRUE(downloaded.error().text.starts_with(refused)) << downloaded.error().text;
    EXPECT_NE(downloaded.error().text.find(c.reason), std::string::npos) << downloaded.error().text;
  }
}

// Transfers that end badly say why, and the automatic check passes over a release that failed here.
TEST_F(UpdaterTest, FailedDownloadsSayWhyAndAreNotOfferedAgainAtStart) {
  test::HttpAnswer stops(200, release_);
  // The connection closes after 100000 of the package's bytes, so the transfer ends short.
  stops.cut_after = 100000;
  server_.answer("/stops.bin", stops);
  test::HttpAnswer trickles(200, release_);
  // Ten bytes every 50 ms is about 200 bytes per second, below the 1000-bytes-per-second limit set
  // just below, so the one-second stall timeout ends the transfer.
  trickles.piece = 10;
  trickles.pause = std::chrono::milliseconds(50);
  trickles.cut_after = 2000;  // ten seconds at that rate: the rate limit ends it long before
  download_limits_.low_speed_bytes = 1000;
  download_limits_.stall_timeout = std::chrono::seconds(1);
  server_.answer("/trickles.bin", trickles);
  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"/stops.bin", "transfer closed with"},
      {"/trickles.bin", "failed: the server sent less than 1000 bytes per second for 1 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server_.answer("/latest.json", {200, manifest("0.12.0", c.path).dump()});
    UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")});
    // The automatic check is the one made at start, and the only kind that passes over a failed
    // release.
    auto update = plugin.check(/*automatic=*/true);
    ASSERT_TRUE(update && update->is_object()) << (update ? update->dump() : update.error().text);
    std::vector<json> reports;
    auto downloaded =
        plugin.download((*update)["rid"], [&](json message) { reports.push_back(std::move(message)); });
    ASSERT_FALSE(downloaded);
    EXPECT_TRUE(
        downloaded.error().text.starts_with("Update download failed: Request to " + server_.url(c.path)))
        << downloaded.error().text;
    EXPECT_NE(downloaded.error().text.find(c.reason), std::string::npos) << downloaded.error().text;
    // Some progress was reported, but the last report is not Finished.
    EXPECT_FALSE(reports.empty() || reports.back()["event"] == "Finished");

    // Not again at start; still when the user asks.
    auto automatic = plugin.check(/*automatic=*/true);
    ASSERT_TRUE(automatic);
    EXPECT_TRUE(automatic->is_null()) << automatic->dump();
    auto asked = plugin.check();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->is_object());
    // The failure record kept in work_dir_; removing it lets the next case start without it.
    fs::remove(work_dir_ / "failed-version");
  }

  // An install that works forgets the failure, so that a later release's failure is the one kept.
  server_.answer("/latest.json", {200, manifest("0.12.0", "/stops.bin").dump()});
  UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")});
  auto update = plugin.check();
  // This failure records 0.12.0 as failed. The complete release is then served, and its successful
  // install clears the record, so the automatic check offers 0.12.0 again.
  ASSERT_FALSE(plugin.download((*update)["rid"], nullptr));
  serve_manifest("/latest.json", "0.12.0");
  update = plugin.check();
  ASSERT_TRUE(plugin.download((*update)["rid"], nullptr));
  ASSERT_TRUE(plugin.install((*update)["rid"]));
  update = plugin.check(/*automatic=*/true);
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->is_object());
}

TEST(UpdateEndpoints, VariablesAreFilledIn) {
  EXPECT_EQ(expand_endpoint("https://u.example/{{target}}/{{arch}}/{{current_version}}/latest.json", "0.11.0",
                            "linux-x86_64", "x86_64"),
            "https://u.example/linux-x86_64/x86_64/0.11.0/latest.json");
  // Placeholders that are not known are left exactly as written.
  EXPECT_EQ(expand_endpoint("https://u.example/{{unknown}}", "0.11.0", "t", "a"),
            "https://u.example/{{unknown}}");
}

}  // namespace
}  // namespace orvane::shell::plugins
