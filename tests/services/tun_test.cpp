// The TUN adapter check: the name rule, and real TUN devices when the tests run as root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/elevation.h"
#include "services/core.h"

namespace orvane::services {
namespace {

TEST(TunAdapterName, OnlyCaseMayDiffer) {
  struct Case {
    std::string name;
    bool expected;
  };
  const Case cases[] = {
      {"orvane-tun", true},
      {"Orvane-TUN", true},
      {"ORVANE-TUN", true},
      {"orvane-tun0", false},
      {"orvane-tun ", false},
      {" orvane-tun", false},
      {"orvane tun", false},
      {"orvane_tun", false},
      {"orvane\xe2\x80\x90tun", false},  // U+2010 HYPHEN looks the same but is another character
      {"orvane-tu", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.name + "\"");
    EXPECT_EQ(is_tun_adapter_name(c.name), c.expected);
  }
}

std::string answer(const Result<bool>& result) {
  if (!result) return "error: " + result.error().text;
  return *result ? "true" : "false";
}

#ifndef _WIN32
// A real TUN device for the length of one test; removed again in every case.
class TunDevice {
 public:
  explicit TunDevice(std::string name) : name_(std::move(name)) {
    created_ = std::system(("ip tuntap add dev " + name_ + " mode tun >/dev/null 2>&1").c_str()) == 0;
  }
  ~TunDevice() {
    if (created_) std::system(("ip tuntap del dev " + name_ + " mode tun >/dev/null 2>&1").c_str());
  }
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;
  bool created() const { return created_; }

 private:
  std::string name_;
  bool created_ = false;
};
#endif

// One test walks absent, present and absent again, so that no other test of this binary sees the devices.
TEST(TunInterfaceExists, FollowsRealDevices) {
  ASSERT_EQ(answer(tun_interface_exists()), "false") << "is an adapter named orvane-tun up on this machine?";
#ifdef _WIN32
  GTEST_SKIP() << "creating a TUN adapter needs the core's driver on Windows";
#else
  if (!platform::is_elevated()) GTEST_SKIP() << "creating TUN devices needs root";
  for (const char* name : {"orvane-tun", "Orvane-TUN"}) {
    SCOPED_TRACE(name);
    {
      TunDevice device(name);
      if (!device.created()) GTEST_SKIP() << "`ip tuntap add dev " << name << " mode tun` failed";
      EXPECT_EQ(answer(tun_interface_exists()), "true");
    }
    EXPECT_EQ(answer(tun_interface_exists()), "false");
  }
  // A near miss is not the adapter.
  TunDevice other("orvane-tun0");
  if (!other.created()) GTEST_SKIP() << "`ip tuntap add dev orvane-tun0 mode tun` failed";
  EXPECT_EQ(answer(tun_interface_exists()), "false");
#endif
}

}  // namespace
}  // namespace orvane::services
