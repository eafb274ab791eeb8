// The network adapter list, checked against adapters that exist on this machine.
#include "platform/adapters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support.h"

namespace orvane::platform {
namespace {

TEST(NetworkAdapters, ListEachAdapterOnce) {
  const auto adapters = list_network_adapters();
  ASSERT_TRUE(adapters.has_value()) << adapters.error().text;
  // Every machine has a loopback adapter, so the list is never empty.
  EXPECT_FALSE(adapters->empty());
  const std::set<std::string> unique(adapters->begin(), adapters->end());
  EXPECT_EQ(unique.size(), adapters->size());
}

#ifndef _WIN32

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(NetworkAdapters, ListTheLoopbackInterface) {
  EXPECT_TRUE(listed(list_network_adapters().value(), "lo"));
}

// Runs a program found on the search path, as an argument vector; its exit code, or -1.
int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A TUN device that has just been created is down and has no address, as the core's adapter is for a
// moment; it must be listed all the same.
TEST(NetworkAdapters, ListADownTunDeviceWithoutAddresses) {
  if (::geteuid() != 0) GTEST_SKIP() << "creating a TUN device needs root";
  const std::string name = "ovt-" + std::to_string(::getpid());
  if (run_program({"ip", "tuntap", "add", "dev", name, "mode", "tun"}) != 0) {
    GTEST_SKIP() << "`ip tuntap add` failed: no TUN support or no CAP_NET_ADMIN here";
  }
  const auto adapters = list_network_adapters();
  EXPECT_EQ(run_program({"ip", "tuntap", "del", "dev", name, "mode", "tun"}), 0);
  ASSERT_TRUE(adapters.has_value()) << adapters.error().text;
  EXPECT_TRUE(listed(*adapters, name));
  EXPECT_FALSE(listed(list_network_adapters().value(), name));
}

#endif

}  // namespace
}  // namespace orvane::platform
