// ICMP echo building blocks: address literals, loopback, the system resolver, and one echo to 127.0.0.1.
#include "platform/icmp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#ifndef _WIN32
#include <unistd.h>

#include "../fixtures/netns.h"
#endif

namespace orvane::platform {
namespace {

// One literal to parse. An empty family means parse_ip_address must reject it, and loopback is
// checked only when it parses. PrintTo makes a failure show the case's name.
struct LiteralCase {
  std::string name;
  std::string text;
  std::optional<IpAddress::Family> family;
  bool loopback = false;
  friend void PrintTo(const LiteralCase& c, std::ostream* out) { *out << c.name; }
};

class IpLiteralTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(IpLiteralTest, ParsesOnlyAddressLiterals) {
  const LiteralCase& c = GetParam();
  const auto address = parse_ip_address(c.text);
  // Parsing must succeed exactly when a family is expected.
  ASSERT_EQ(address.has_value(), c.family.has_value());
  if (!address) return;
  EXPECT_EQ(address->family, *c.family);
  EXPECT_EQ(address->is_loopback(), c.loopback);
}

INSTANTIATE_TEST_SUITE_P(
    IpLiterals, IpLiteralTest,
    ::testing::Values(LiteralCase{"V4", "192.168.1.20", IpAddress::Family::V4},
                      LiteralCase{"V4Loopback", "127.0.0.1", IpAddress::Family::V4, true},
                      LiteralCase{"V4LoopbackNet", "127.45.0.9", IpAddress::Family::V4, true},
                      LiteralCase{"V6", "2001:db8::7", IpAddress::Family::V6},
                      LiteralCase{"V6Loopback", "::1", IpAddress::Family::V6, true},
                      LiteralCase{"HostName", "example.com", std::nullopt},
                      LiteralCase{"ShortForm", "1.2.3", std::nullopt},
                      LiteralCase{"OutOfRange", "256.1.1.1", std::nullopt},
                      LiteralCase{"TrailingSpace", "1.2.3.4 ", std::nullopt},
                      LiteralCase{"ZoneIndex", "fe80::1%eth0", std::nullopt},
                      LiteralCase{"Empty", "", std::nullopt},
                      LiteralCase{"EmbeddedNul", std::string("1.2.3.4\0", 8), std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ResolveHost, LocalhostGivesLoopback) {
  // Goes through the system resolver. An empty answer fails, and every address it gives for
  // localhost must be loopback.
  auto addresses = resolve_host("localhost");
  ASSERT_TRUE(addresses.has_value()) << addresses.error().text;
  ASSERT_FALSE(addresses->empty());
  for (const IpAddress& address : *addresses) EXPECT_TRUE(address.is_loopback());
}

TEST(ResolveHost, UnknownNameFailsWithResolverText) {
  // Names ending in .invalid are reserved never to resolve, so the call must fail; only a
  // non-empty error text is required.
  auto addresses = resolve_host("orvane-test.invalid");
  ASSERT_FALSE(addresses.has_value());
  EXPECT_FALSE(addresses.error().text.empty());
}

TEST(IcmpClient, EchoToLoopbackIsAnswered) {
  auto client = IcmpClient::open();
  // Opening an ICMP socket can need rights this user lacks, so no socket means a skip rather than
  // a failure.
  if (!client) GTEST_SKIP() << "no ICMP socket for this user: " << client.error().text;
  auto reply = client->echo(IpAddress::v4(127, 0, 0, 1), std::chrono::milliseconds(2000));
  EXPECT_TRUE(reply.has_value()) << reply.error().os_text;
}

TEST(IcmpClient, IpV6DestinationIsRefusedAtSend) {
  auto client = IcmpClient::open();
  if (!client) GTEST_SKIP() << "no ICMP socket for this user: " << client.error().text;
  // The client is IPv4-only, so ::1 must be refused at send with SendRefused and the system's own
  // text.
  auto reply = client->echo(*parse_ip_address("::1"), std::chrono::milliseconds(2000));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, EchoError::Kind::SendRefused);
  EXPECT_FALSE(reply.error().os_text.empty());
}

// An echo started without waiting answers exactly once, whether its send is refused or replied to.
TEST(StartEcho, AnswersOnceWhetherRefusedOrReplied) {
  struct Case {
    const char* label;
    std::string destination;
    bool replied;
  };
  const Case cases[] = {{"loopback", "127.0.0.1", true}, {"IPv6 through the IPv4 client", "::1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto client = IcmpClient::open();
    if (!client) GTEST_SKIP() << "no ICMP socket for this user: " << client.error().text;
    // The promise and the counter live in shared_ptrs so the callback keeps them alive for as long
    // as it exists. Only the first call sets the value, since a second set_value on one promise
    // would throw.
    auto outcomes = std::make_shared<std::promise<EchoOutcome>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::future<EchoOutcome> outcome = outcomes->get_future();
    // The client is moved into start_echo, so a new one is opened for each case.
    start_echo(std::move(*client), *parse_ip_address(c.destination), std::chrono::milliseconds(2000),
               [outcomes, calls](EchoOutcome result) {
                 if (calls->fetch_add(1) == 0) outcomes->set_value(std::move(result));
               });
    // get blocks until the callback has run at least once.
    const EchoOutcome result = outcome.get();
    EXPECT_EQ(result.has_value(), c.replied);
    if (!c.replied) {
      EXPECT_EQ(result.error().kind, EchoError::Kind::SendRefused);
    }
    EXPECT_EQ(*calls, 1);
  }
}

#ifndef _WIN32
// The client binds only to an interface that can carry the echo; otherwise it stays unbound.
TEST(IcmpClient, BindsOnlyToAnInterfaceThatIsThereUpAndWithCarrier) {
  // Building network namespaces and veth links needs root, so other users skip.
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  orvane::testing::NamespacePair pair;
  if (!pair.ready()) GTEST_SKIP() << "network namespaces can't be set up here (ip netns, veth)";
  struct Step {
    const char* what;
    std::function<bool()> change;  // made before the look
    std::string name;
    bool bound;
  };
  // Each call makes a deferred step that runs the ip command with the captured arguments when the
  // step comes up.
  const auto ip = [](std::vector<std::string> args) {
    return [args] { return orvane::testing::run_ok("ip", args); };
  };
  // The changes accumulate on the same link va: cut the peer, then set va down, then delete it.
  // Each row relies on those before it. "orvane-much-too-long" has 20 characters, more than a
  // Linux interface name can hold.
  const Step steps[] = {
      {"working link", nullptr, "va", true},
      {"loopback", nullptr, "lo", true},
      {"missing name", nullptr, "orvane-none0", false},
      {"name too long for any interface", nullptr, "orvane-much-too-long", false},
      {"peer down: no carrier", [&] { return pair.cut_first_link(); }, "va", false},
      {"link down", ip({"-n", pair.a(), "link", "set", "va", "down"}), "va", false},
      {"link removed", ip({"-n", pair.a(), "link", "del", "va"}), "va", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.change) {
      ASSERT_TRUE(step.change());
    }
    // bound starts as a failure, so if in_namespace never ran the lambda the assertion below
    // reports "not run".
    Result<bool> bound = fail("not run");
    ASSERT_TRUE(orvane::testing::in_namespace(pair.a(), [&] {
      auto client = IcmpClient::open();
      // Opening and binding both happen inside namespace a. A failed open is carried into bound so
      // its text is reported.
      bound = client ? client->bind_to_interface(step.name) : std::unexpected(client.error());
    }));
    ASSERT_TRUE(bound.has_value()) << bound.error().text;
    EXPECT_EQ(*bound, step.bound);
  }
}
#endif

}  // namespace
}  // namespace orvane::platform
