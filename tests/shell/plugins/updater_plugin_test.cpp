// The updater against a manifest and a release file served on 127.0.0.1, signed by the real minisign.
#include "shell/plugins/updater_plugin.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "loopback_http_server.h"
#include "plugin_test_support.h"
#include "shell/plugins/minisign.h"
#include "shell/plugins/os_identity.h"
#include "shell/plugins/update_manifest.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvane::shell::plugins {
namespace {

const char* const not_installed_text =
    "Installing updates is not supported on this platform: the update 0.12.0 was downloaded and its "
    "signature "
    "verified, but nothing was installed";

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback only, whatever proxy the environment names.
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    if (!test::have_minisign()) GTEST_SKIP() << "minisign is not installed (scripts/setup.sh installs it)";
    auto keys = test::make_minisign_keys(tmp_.path(), "release");
    auto other = test::make_minisign_keys(tmp_.path(), "other");
    ASSERT_TRUE(keys && other);
    keys_ = *keys;
    other_keys_ = *other;

    // Big enough to arrive in several pieces.
    release_ = std::string(300000, 'u');
    for (std::size_t i = 0; i < release_.size(); i += 7) release_[i] = static_cast<char>(i % 251);
    test::write_bytes(tmp_.path() / "release.bin", release_);
    auto signature = test::minisign_sign(keys_, tmp_.path() / "release.bin");
    ASSERT_TRUE(signature);
    signature_ = *signature;

    serve_manifest("/latest.json", "0.12.0");
    server_.answer("/release.bin", {200, release_});
  }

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

  UpdaterPlugin make_plugin(std::vector<std::string> endpoints, const test::MinisignKeys* keys = nullptr) {
    const test::MinisignKeys& key_files = keys ? *keys : keys_;
    // The configuration holds the key file in base64.
    UpdaterSettings settings =
        default_updater_settings(std::move(endpoints), encode_base64(test::read_bytes(key_files.public_key)),
                                 *config::parse_semantic_version("0.11.0"));
    return UpdaterPlugin(
        std::move(settings), [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
        [this](const json& channel, json message) {
          std::lock_guard lock(mutex_);
          channel_messages_.push_back({{"channel", channel}, {"message", std::move(message)}});
        });
  }

  test::TempDir tmp_{"orvane-plugins"};
  test::LoopbackHttpServer server_;
  test::MinisignKeys keys_;
  test::MinisignKeys other_keys_;
  std::string release_;
  std::string signature_;
  std::mutex mutex_;
  std::vector<json> channel_messages_;
};

TEST_F(UpdaterTest, NewerReleaseIsFoundDownloadedAndVerified) {
  UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")});
  auto update = plugin.check();
  ASSERT_TRUE(update) << update.error().text;
  ASSERT_TRUE(update->is_object()) << update->dump();
  EXPECT_EQ((*update)["version"], "0.12.0");
  EXPECT_EQ((*update)["currentVersion"], "0.11.0");
  EXPECT_EQ((*update)["date"], "2025-09-06T14:03:27Z");  // "pub_date"
  EXPECT_EQ((*update)["body"], "Fixes");                 // "notes"
  EXPECT_EQ((*update)["rawJson"], manifest("0.12.0"));
  const std::uint64_t rid = (*update)["rid"];

  std::vector<json> reports;
  ASSERT_TRUE(plugin.download(rid, [&](json message) { reports.push_back(std::move(message)); }));
  ASSERT_GE(reports.size(), 4u);  // Started, at least two pieces, Finished
  EXPECT_EQ(reports.front(), json({{"event", "Started"}, {"data", {{"contentLength", release_.size()}}}}));
  EXPECT_EQ(reports.back(), json({{"event", "Finished"}}));
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
    ASSERT_EQ(reports[i]["event"], "Progress");
    received += reports[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, release_.size());

  auto installed = plugin.install(rid);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, not_installed_text);
}

TEST_F(UpdaterTest, OneChangedByteIsRefused) {
  std::string changed = release_;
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

INSTANTIATE_TEST_SUITE_P(Versions, NoUpdate,
                         ::testing::Values("0.10.0", "0.11.0", "0.11.0+build.7", "0.11.0-rc.1", "204"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST_F(UpdaterTest, ALaterEndpointAnswersWhenAnEarlierFails) {
  json second = manifest("v0.11.1");
  second.erase("notes");
  second.erase("pub_date");
  server_.answer("/second.json", {200, second.dump()});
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
  server_.answer("/huge", {200, std::string((1 << 20) + 1, ' ')});
  server_.answer("/huge-unannounced", {200, std::string((1 << 20) + 1, ' '), false});
  json no_platform = manifest("0.12.0");
  no_platform["platforms"].erase(update_target());
  server_.answer("/no-platform", {200, no_platform.dump()});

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
  EXPECT_EQ(plugin.install((*update)["rid"]).error().text, not_installed_text);
}

TEST_F(UpdaterTest, PageCallsCompleteFromWorkers) {
  UpdaterPlugin plugin = make_plugin({server_.url("/latest.json")});
  auto call = [&](std::string_view command, json args) {
    std::promise<CallOutcome> answer;
    plugin.handle(command, args, [&](CallOutcome outcome) { answer.set_value(std::move(outcome)); });
    return answer.get_future().get();
  };

  const CallOutcome checked = call("check", json::object());
  ASSERT_TRUE(checked.ok) << checked.value.dump();
  const json rid = checked.value["rid"];

  const CallOutcome installed =
      call("download_and_install", {{"rid", rid}, {"channel", "updater://progress/7"}});
  EXPECT_FALSE(installed.ok);
  EXPECT_EQ(installed.value, not_installed_text);
  {
    std::lock_guard lock(mutex_);
    ASSERT_GE(channel_messages_.size(), 3u);
    EXPECT_EQ(channel_messages_.front()["channel"], "updater://progress/7");
    EXPECT_EQ(channel_messages_.front()["message"]["event"], "Started");
    EXPECT_EQ(channel_messages_.back()["message"]["event"], "Finished");
  }

  // The downloaded bytes went with the install: a second install has nothing to verify.
  EXPECT_EQ(call("install", {{"rid", rid}}).value, "The update has not been downloaded yet");
  EXPECT_EQ(call("install", {{"rid", 999}}).value, "Unknown update 999: check for updates again");
  EXPECT_EQ(call("download", json::object()).value,
            "invalid args `rid` for command `download`: command download missing required key rid");
  EXPECT_EQ(call("download", {{"rid", rid}, {"channel", 7}}).value,
            "invalid args `channel` for command `download`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(call("uninstall", json::object()).value, "Command uninstall of updater is not supported");
}

TEST(UpdateEndpoints, VariablesAreFilledIn) {
  EXPECT_EQ(expand_endpoint("https://u.example/{{target}}/{{arch}}/{{current_version}}/latest.json", "0.11.0",
                            "linux-x86_64", "x86_64"),
            "https://u.example/linux-x86_64/x86_64/0.11.0/latest.json");
  EXPECT_EQ(expand_endpoint("https://u.example/{{unknown}}", "0.11.0", "t", "a"),
            "https://u.example/{{unknown}}");
}

}  // namespace
}  // namespace orvane::shell::plugins
