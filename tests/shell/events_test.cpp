// Events to the page: the name check, and the scripts that carry events and answers into the page.
#include "shell/events.h"

#include <gtest/gtest.h>

#include "shell/listeners.h"
#include "shell/page_script.h"

namespace orvane::shell {
namespace {

TEST(EventName, AllowsOnlyItsCharacters) {
  for (const char* good : {"vpn_connected", "vpn_disconnected", "log", "log://log",
                           "window://close-requested", "updater://progress/12", "A-Z_09"}) {
    EXPECT_TRUE(is_valid_event_name(good)) << good;
  }
  for (const char* bad : {"", "vpn connected", "log.line", "a\"b", "ev'); alert(1); ('", "é", "a\nb"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

TEST(EventScript, CarriesNameAndPayloadAsJson) {
  EXPECT_EQ(event_script("log", "line \"one\"\n"),
            R"(window.__ORVANE_EVENT__?.({"event":"log","payload":"line \"one\"\n"}))");
  EXPECT_EQ(event_script("vpn_connected", nullptr),
            R"(window.__ORVANE_EVENT__?.({"event":"vpn_connected","payload":null}))");
}

TEST(EventScript, ReplacesInvalidUtf8InsteadOfFailing) {
  // A core's output line may hold any bytes; the page gets U+FFFD in their place.
  EXPECT_EQ(script_literal(std::string("a\xff"
                                       "b")),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(AnswerScript, SettlesThePendingCall) {
  EXPECT_EQ(answer_script(12, true, "false"), "window.__ORVANE_IPC__.__answer?.(12,true,false)");
  EXPECT_EQ(answer_script(3, false, R"("Command x not found")"),
            R"(window.__ORVANE_IPC__.__answer?.(3,false,"Command x not found"))");
  EXPECT_EQ(answer_script(4, true, ""), "window.__ORVANE_IPC__.__answer?.(4,true,null)");
}

TEST(PageScript, DefinesTheOsGlobalFromTheValues) {
  const std::string script = page_bridge_script({{"type", "linux"}, {"eol", "\n"}});
  EXPECT_NE(
      script.find(
          R"(Object.defineProperty(window, '__ORVANE_OS__', { value: Object.freeze({"eol":"\n","type":"linux"}))"),
      std::string::npos);
}

TEST(ListenerRegistry, TracksHandlersPerEvent) {
  ListenerRegistry registry;
  registry.listen("window://close-requested", 1);
  registry.listen("window://close-requested", 2);
  EXPECT_TRUE(registry.has_listeners("window://close-requested"));
  // Names are whole: a listener of a longer name doesn't count for its prefix.
  EXPECT_FALSE(registry.has_listeners("window://close"));
  registry.unlisten("window://close-requested", 1);
  EXPECT_TRUE(registry.has_listeners("window://close-requested"));
  registry.unlisten("window://close-requested", 2);
  EXPECT_FALSE(registry.has_listeners("window://close-requested"));
  registry.listen("log", 3);
  registry.clear();
  EXPECT_FALSE(registry.has_listeners("log"));
}

}  // namespace
}  // namespace orvane::shell
