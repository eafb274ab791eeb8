// "icmp_ping": the default interface cache, the answers for each failure, and real echoes on loopback and
// through network namespaces of the test's own (a veth pair, a silent host, a resolver that it serves).
#include "services/ping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../fixtures/core_harness.h"
#include "platform/icmp.h"
#include "platform/os_error.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include "../fixtures/netns.h"
#include "../fixtures/unshared_run.h"
#endif

namespace orvane {
namespace {

using ::testing::StartsWith;

services::DefaultInterfaceCache cache_of(std::string name) {
  return services::DefaultInterfaceCache([name] { return std::optional<std::string>(name); });
}

TEST(DefaultInterfaceCache, FillsOnceAndLooksAgainOnlyWhileEmpty) {
  int calls = 0;
  std::optional<std::string> found;
  services::DefaultInterfaceCache cache([&] {
    ++calls;
    return found;
  });
  EXPECT_EQ(cache.name().error().text, services::no_default_interface_text);
  EXPECT_EQ(cache.name().error().text, services::no_default_interface_text);
  EXPECT_EQ(calls, 2);
  found = "eth9";
  EXPECT_EQ(cache.name().value_or(""), "eth9");
  // The network moved (say, the core's TUN adapter took the default route): the first name stays.
  found = "orvane-tun";
  EXPECT_EQ(cache.name().value_or(""), "eth9");
  EXPECT_EQ(calls, 3);
}

TEST(IcmpPing, WithoutDefaultInterfaceAnswersSoAndKeepsLooking) {
  int calls = 0;
  services::DefaultInterfaceCache cache([&] {
    ++calls;
    return std::optional<std::string>();
  });
  EXPECT_EQ(services::icmp_ping("127.0.0.1", cache).error().text, services::no_default_interface_text);
  EXPECT_EQ(services::icmp_ping("127.0.0.1", cache).error().text, services::no_default_interface_text);
  EXPECT_EQ(calls, 2);
}

// Opening an ICMP client needs the datagram kind to be allowed for our group, or a raw socket's privilege.
bool can_open_icmp() {
  return platform::IcmpClient::open().has_value();
}

TEST(IcmpPing, LoopbackAnswersMillisecondsUnboundEvenWhenInterfaceIsGone) {
  if (!can_open_icmp()) GTEST_SKIP() << "no ICMP socket for this user (ping_group_range or CAP_NET_RAW)";
  // Bound to a missing interface every echo would fail: loopback must be pinged unbound.
  services::DefaultInterfaceCache cache = cache_of("orvane-none0");
  auto ms = services::icmp_ping("127.0.0.1", cache);
  ASSERT_TRUE(ms.has_value()) << ms.error().text;
  EXPECT_LT(*ms, services::echo_reply_limit.count());
}

TEST(IcmpPing, IpV6DestinationIsRefusedByTheIpV4Client) {
  if (!can_open_icmp()) GTEST_SKIP() << "no ICMP socket for this user (ping_group_range or CAP_NET_RAW)";
  services::DefaultInterfaceCache cache = cache_of("lo");
  auto ms = services::icmp_ping("::1", cache);
  ASSERT_FALSE(ms.has_value());
  EXPECT_THAT(ms.error().text, StartsWith("io error: "));
}

TEST(IcmpPing, UnresolvableNameAnswersDnsLookupError) {
  if (!can_open_icmp()) GTEST_SKIP() << "no ICMP socket for this user (ping_group_range or CAP_NET_RAW)";
  services::DefaultInterfaceCache cache = cache_of("lo");
  auto ms = services::icmp_ping("orvane-test.invalid", cache);
  ASSERT_FALSE(ms.has_value());
  EXPECT_THAT(ms.error().text, StartsWith("DNS lookup error: "));
}

#ifndef _WIN32

bool is_root() {
  return ::geteuid() == 0;
}

// Runs icmp_ping inside a namespace with a cache of its own.
Result<std::uint64_t> ping_in(const std::string& ns, const std::string& host,
                              services::DefaultInterfaceCache& cache) {
  Result<std::uint64_t> answer = fail("the namespace couldn't be entered");
  testing::in_namespace(ns, [&] { answer = services::icmp_ping(host, cache); });
  return answer;
}

class NamespacePing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!is_root()) GTEST_SKIP() << "network namespaces need root";
    pair_.emplace();
    if (!pair_->ready()) GTEST_SKIP() << "network namespaces can't be set up here (ip netns, veth)";
  }
  std::optional<testing::NamespacePair> pair_;
};

TEST_F(NamespacePing, DefaultInterfaceIsThatOfTheCallersNamespace) {
  services::DefaultInterfaceCache cache(platform::find_default_interface);
  Result<std::string> in_a = fail("not run");
  testing::in_namespace(pair_->a(), [&] { in_a = cache.name(); });
  ASSERT_TRUE(in_a.has_value()) << in_a.error().text;
  EXPECT_EQ(*in_a, "va");

  // "b" has no default route at all.
  services::DefaultInterfaceCache empty(platform::find_default_interface);
  auto in_b = ping_in(pair_->b(), testing::NamespacePair::a_address, empty);
  ASSERT_FALSE(in_b.has_value());
  EXPECT_EQ(in_b.error().text, services::no_default_interface_text);
}

TEST_F(NamespacePing, RoundTripAgreesWithSystemPing) {
  // A 40 ms delay on the link makes the comparison meaningful; a kernel without netem compares the bare
  // link instead.
  const bool delayed =
      pair_->exec_ok(pair_->a(), {"tc", "qdisc", "add", "dev", "va", "root", "netem", "delay", "40ms"});
  if (!delayed) std::printf("netem is not available here: comparing on the undelayed link\n");

  services::DefaultInterfaceCache cache(platform::find_default_interface);
  std::vector<std::uint64_t> ours;
  for (int i = 0; i < 10; ++i) {
    auto ms = ping_in(pair_->a(), testing::NamespacePair::b_address, cache);
    ASSERT_TRUE(ms.has_value()) << ms.error().text;
    ours.push_back(*ms);
  }
  std::sort(ours.begin(), ours.end());

  const auto system = pair_->exec(
      pair_->a(), {"ping", "-n", "-q", "-c", "5", "-i", "0.2", testing::NamespacePair::b_address});
  ASSERT_TRUE(system && system->exit_code == 0) << "system ping failed";
  // "rtt min/avg/max/mdev = 40.1/40.2/40.3/0.1 ms"
  const size_t equals = system->stdout_bytes.find(" = ");
  ASSERT_NE(equals, std::string::npos) << system->stdout_bytes;
  const double min = std::atof(system->stdout_bytes.c_str() + equals + 3);
  // The fastest of ours against the system's fastest: on a busy machine any one reading may carry a late
  // wake-up (ours and the system's alike), but not all of them.
  const double fastest = static_cast<double>(ours.front());
  EXPECT_NEAR(fastest, min, 3.0) << "system ping: " << system->stdout_bytes;
  if (delayed) {
    EXPECT_GE(fastest, 40.0);
  }
}

TEST_F(NamespacePing, SilentHostAnswersTimeoutAfterTheLimit) {
  ASSERT_TRUE(pair_->exec_ok(pair_->b(), {"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"}));
  services::DefaultInterfaceCache cache(platform::find_default_interface);
  const auto start = std::chrono::steady_clock::now();
  auto ms = ping_in(pair_->a(), testing::NamespacePair::b_address, cache);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(ms.has_value());
  EXPECT_EQ(ms.error().text, "Request timeout for icmp_seq 0");
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(6000));
}

TEST_F(NamespacePing, EchoLeavesThroughTheCachedInterface) {
  services::DefaultInterfaceCache right = cache_of("va");
  auto through_va = ping_in(pair_->a(), testing::NamespacePair::b_address, right);
  EXPECT_TRUE(through_va.has_value()) << through_va.error().text;
  // Bound to loopback, the same destination can't be reached: the binding is in force.
  services::DefaultInterfaceCache wrong = cache_of("lo");
  EXPECT_FALSE(ping_in(pair_->a(), testing::NamespacePair::b_address, wrong).has_value());
  // A name that no longer exists leaves the way to the system's route.
  services::DefaultInterfaceCache gone = cache_of("orvane-none0");
  auto missing = ping_in(pair_->a(), testing::NamespacePair::b_address, gone);
  EXPECT_TRUE(missing.has_value()) << missing.error().text;
}

// The machine moves to another network: the default route goes to a second link, the first loses its
// carrier, is taken down and at last removed. The cached name stays, and the server keeps answering.
TEST_F(NamespacePing, RoundTripSurvivesAChangeOfNetwork) {
  ASSERT_TRUE(pair_->add_second_link());
  // The server sits beyond both links, reached only through the default route.
  const std::string server = "10.250.9.1";
  ASSERT_TRUE(testing::run_ok("ip", {"-n", pair_->b(), "addr", "add", server + "/32", "dev", "lo"}));
  services::DefaultInterfaceCache cache(platform::find_default_interface);

  const auto ip = [](std::vector<std::string> args) {
    return [args] { return testing::run_ok("ip", args); };
  };
  const std::pair<const char*, std::function<bool()>> steps[] = {
      {"first network", [] { return true; }},
      {"default route moved to the second link",
       ip({"-n", pair_->a(), "route", "replace", "default", "via", testing::NamespacePair::b2_address})},
      {"first link without carrier", [&] { return pair_->cut_first_link(); }},
      {"first link down", ip({"-n", pair_->a(), "link", "set", "va", "down"})},
      {"first link removed", ip({"-n", pair_->a(), "link", "del", "va"})},
  };
  for (const auto& [what, change] : steps) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(change());
    auto ms = ping_in(pair_->a(), server, cache);
    EXPECT_TRUE(ms.has_value()) << ms.error().text;
    Result<std::string> cached = fail("not run");
    testing::in_namespace(pair_->a(), [&] { cached = cache.name(); });
    EXPECT_EQ(cached.value_or(""), "va");
  }
}

TEST_F(NamespacePing, DatagramAndRawSocketsBothAnswer) {
  for (const bool allow_datagram : {false, true}) {
    SCOPED_TRACE(allow_datagram ? "datagram socket" : "raw socket");
    const std::string range = allow_datagram ? "0 2147483647" : "1 0";
    ASSERT_TRUE(pair_->exec_ok(pair_->a(), {"sysctl", "-q", "-w", "net.ipv4.ping_group_range=" + range}));
    bool raw = !allow_datagram;
    Result<std::uint64_t> ms = fail("not run");
    testing::in_namespace(pair_->a(), [&] {
      auto client = platform::IcmpClient::open();
      if (client) raw = client->is_raw();
      services::DefaultInterfaceCache cache = cache_of("va");
      ms = services::icmp_ping(testing::NamespacePair::b_address, cache);
    });
    EXPECT_EQ(raw, !allow_datagram);
    EXPECT_TRUE(ms.has_value()) << ms.error().text;
  }
}

// Policy routing (other VPNs, machines with two uplinks) keeps the default route out of the main table:
// the route that a connected socket is given still finds the interface.
TEST_F(NamespacePing, DefaultRouteInAPolicyTableIsFound) {
  const std::string& a = pair_->a();
  ASSERT_TRUE(testing::run_ok("ip", {"-n", a, "route", "del", "default"}));
  ASSERT_TRUE(testing::run_ok(
      "ip", {"-n", a, "route", "add", "default", "via", testing::NamespacePair::b_address, "table", "100"}));
  ASSERT_TRUE(testing::run_ok("ip", {"-n", a, "rule", "add", "from", "all", "lookup", "100"}));
  services::DefaultInterfaceCache cache(platform::find_default_interface);
  auto ms = ping_in(a, testing::NamespacePair::b_address, cache);
  EXPECT_TRUE(ms.has_value()) << ms.error().text;
  Result<std::string> cached = fail("not run");
  testing::in_namespace(a, [&] { cached = cache.name(); });
  EXPECT_EQ(cached ? *cached : cached.error().text, "va");
}

// An echo responder in a namespace whose own replies are turned off: it answers each request a fixed
// time after it came, as a distant host would (netem is not in every kernel).
class DelayedResponder {
 public:
  DelayedResponder(std::string ns, std::chrono::milliseconds delay)
      : worker_([this, ns = std::move(ns), delay] { serve(ns, delay); }) {}
  ~DelayedResponder() {
    stop_ = true;
    worker_.join();
  }
  // Whether it listens, once it has either started or given up.
  bool wait_ready() {
    testing::wait_until([&] { return ready_ != 0; });
    return ready_ == 1;
  }

 private:
  struct Due {
    std::chrono::steady_clock::time_point at;
    sockaddr_in to;
    std::vector<unsigned char> reply;
  };

  void serve(const std::string& ns, std::chrono::milliseconds delay) {
    const int ns_fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = ns_fd >= 0 && ::setns(ns_fd, CLONE_NEWNET) == 0;
    if (ns_fd >= 0) ::close(ns_fd);
    const int fd = entered ? ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP) : -1;
    ready_ = fd >= 0 ? 1 : -1;
    if (fd < 0) return;
    std::deque<Due> due;
    while (!stop_) {
      const auto now = std::chrono::steady_clock::now();
      while (!due.empty() && due.front().at <= now) {
        const Due& reply = due.front();
        ::sendto(fd, reply.reply.data(), reply.reply.size(), 0, reinterpret_cast<const sockaddr*>(&reply.to),
                 sizeof reply.to);
        due.pop_front();
      }
      int wait_ms = 20;  // looks at the stop flag this often
      if (!due.empty()) {
        wait_ms = std::min<int>(
            wait_ms,
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due.front().at - now).count()));
      }
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, wait_ms) <= 0) continue;
      unsigned char packet[2048];
      sockaddr_in from{};
      socklen_t from_length = sizeof from;
      const ssize_t n =
          ::recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n < 20) continue;
      const size_t header = static_cast<size_t>(packet[0] & 0x0F) * 4;
      if (static_cast<size_t>(n) < header + 8 || packet[header] != 8) continue;  // echo requests only
      std::vector<unsigned char> reply(packet + header, packet + n);
      reply[0] = 0;  // an echo reply, with identifier, sequence and payload as they came
      reply[2] = reply[3] = 0;
      std::uint32_t sum = 0;
      for (size_t i = 0; i + 1 < reply.size(); i += 2) sum += (reply[i] << 8) | reply[i + 1];
      if (reply.size() % 2 != 0) sum += reply.back() << 8;
      while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
      reply[2] = static_cast<unsigned char>(~sum >> 8);
      reply[3] = static_cast<unsigned char>(~sum);
      due.push_back(Due{std::chrono::steady_clock::now() + delay, from, std::move(reply)});
    }
    ::close(fd);
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> ready_{0};
  std::thread worker_;
};

// Where the datagram kind is refused, every raw socket sees every reply on the host. With a host that
// answers in 1.5 s and a second echo sent while the first one's reply is still on its way, each echo must
// wait for its own reply rather than take the first one that comes.
TEST_F(NamespacePing, RawEchoWaitsForItsOwnReply) {
  const std::string& a = pair_->a();
  ASSERT_TRUE(pair_->exec_ok(a, {"sysctl", "-q", "-w", "net.ipv4.ping_group_range=1 0"}));
  ASSERT_TRUE(pair_->exec_ok(pair_->b(), {"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"}));
  DelayedResponder responder(pair_->b(), std::chrono::milliseconds(1500));
  ASSERT_TRUE(responder.wait_ready());
  services::DefaultInterfaceCache cache = cache_of("va");

  struct Answers {
    std::mutex mutex;
    std::vector<Result<std::uint64_t>> ms;
  };
  auto answers = std::make_shared<Answers>();
  bool raw = false;
  testing::in_namespace(a, [&] {
    auto client = platform::IcmpClient::open();
    raw = client && client->is_raw();
    for (int i = 0; i < 2; ++i) {
      // The spacing that puts the first reply inside the second echo's wait; not a wait for anything.
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      services::start_icmp_ping(
          testing::NamespacePair::b_address,
          [answers](Result<std::uint64_t> ms) {
            std::lock_guard lock(answers->mutex);
            answers->ms.push_back(std::move(ms));
          },
          cache);
    }
  });
  ASSERT_TRUE(raw);
  ASSERT_TRUE(testing::wait_until([&] {
    std::lock_guard lock(answers->mutex);
    return answers->ms.size() == 2;
  }));
  std::lock_guard lock(answers->mutex);
  for (const Result<std::uint64_t>& ms : answers->ms) {
    ASSERT_TRUE(ms.has_value()) << ms.error().text;
    EXPECT_GE(*ms, 1500u);
  }
}

// A tiny DNS server on 127.0.0.1:53 of the helper's own namespace: names with a label "loop" have the A
// record 127.0.0.1, names with a label "invalid" don't exist, and every other name exists without
// address records.
class TinyResolver {
 public:
  TinyResolver() : fd_(testing::bind_name_server_socket()), ok_(fd_ >= 0) {
    if (ok_) worker_ = std::thread([this] { serve(); });
  }
  ~TinyResolver() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  void serve() {
    unsigned char query[512];
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      sockaddr_storage from{};
      socklen_t from_length = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n < 12) continue;
      std::vector<std::string> labels;
      size_t at = 12;
      while (at < static_cast<size_t>(n) && query[at] != 0) {
        const size_t length = query[at];
        labels.emplace_back(reinterpret_cast<const char*>(query + at + 1), length);
        at += length + 1;
      }
      if (at + 5 > static_cast<size_t>(n)) continue;
      const unsigned type = (query[at + 1] << 8) | query[at + 2];
      const size_t question_end = at + 5;
      auto has = [&](const char* label) {
        return std::find(labels.begin(), labels.end(), label) != labels.end();
      };

      std::vector<unsigned char> answer(query, query + question_end);
      const bool missing = has("invalid");
      const bool with_address = !missing && !labels.empty() && labels.front() == "loop" && type == 1;
      answer[2] = 0x81;                   // a response; recursion desired
      answer[3] = missing ? 0x83 : 0x80;  // recursion available; NXDOMAIN or no error
      answer[6] = 0;                      // answers
      answer[7] = with_address ? 1 : 0;
      answer[8] = answer[9] = answer[10] = answer[11] = 0;  // no authority, no additional records
      if (with_address) {
        const unsigned char record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
        answer.insert(answer.end(), std::begin(record), std::end(record));
      }
      ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
  }

  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// Re-runs this test program inside new mount and network namespaces, where the helper below serves the
// names itself; the system's own resolver setup is never touched.
TEST(IcmpPingResolution, NamesWithoutRecordsUnknownNamesAndResolvedNames) {
  if (std::getenv("ORVANE_PING_RESOLVER_HELPER") != nullptr) GTEST_SKIP() << "inside the helper run";
  if (!is_root()) GTEST_SKIP() << "mount and network namespaces need root";
  testing::TempDir dir("orvane resolver");
  const auto run =
      testing::run_self_unshared("IcmpPingResolverHelper.*", "ORVANE_PING_RESOLVER_HELPER", dir.path());
  ASSERT_TRUE(run.has_value()) << run.error().text;
  ASSERT_EQ(run->exit_code, 0) << run->output;

  const auto answers =
      nlohmann::json::parse(testing::read_bytes(dir.path() / "answers.json"), nullptr, false);
  ASSERT_TRUE(answers.is_object()) << run->output;
  EXPECT_EQ(answers["no_records"], "no A/AAAA records");
  EXPECT_EQ(answers["unknown"], std::string("DNS lookup error: ") + gai_strerror(EAI_NONAME));
  EXPECT_TRUE(answers["resolved"].is_number()) << answers["resolved"];
}

TEST(IcmpPingResolverHelper, Run) {
  const char* dir_text = std::getenv("ORVANE_PING_RESOLVER_HELPER");
  if (dir_text == nullptr) GTEST_SKIP() << "runs only as the helper of IcmpPingResolution";
  const std::filesystem::path dir = platform::path_from_text(dir_text);
  const auto local = testing::use_resolver_on_loopback(dir, "timeout:1 attempts:2");
  ASSERT_TRUE(local.has_value()) << local.error().text;
  TinyResolver resolver;
  ASSERT_TRUE(resolver.ok());

  services::DefaultInterfaceCache cache = cache_of("lo");
  auto text_of = [](const Result<std::uint64_t>& answer) -> nlohmann::json {
    if (answer) return *answer;
    return answer.error().text;
  };
  const nlohmann::json answers = {
      {"no_records", text_of(services::icmp_ping("norecords.test", cache))},
      {"unknown", text_of(services::icmp_ping("missing.invalid", cache))},
      {"resolved", text_of(services::icmp_ping("loop.test", cache))},
  };
  testing::write_bytes(dir / "answers.json", answers.dump());
}

#endif  // !_WIN32

}  // namespace
}  // namespace orvane
