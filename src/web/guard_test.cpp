/*
 * Two tables drive guard_passes: the first varies the Host with no Origin, the second pairs both
 * values. A failing row prints its inputs, so it can be found without a debugger.
 */
#include "src/web/guard.hpp"

#include <gtest/gtest.h>

namespace web {
namespace {

TEST(WebGuard, Hosts) {
  struct Case {
    std::optional<std::string_view> host;
    bool passes;
  };
  // "Studio.Local." needs both the case folding and the removal of the trailing dot, while
  // "localhost.evil.com" shows that only the end of a dotted name counts.
  const Case cases[] = {
      {"192.168.1.20:27421", true}, {"[fe80::1]:27421", true}, {"studio", true},   {"Studio.Local.", true},
      {"desk.home.arpa.", true},    {"mixer.lan", true},       {"a.internal", true}, {"box.home", true},
      {"10.0.0.5", true},           {std::nullopt, true},      {"example.com", false}, {"evil.com:27421", false},
      {":27421", false},            {"", false},               {"localhost.evil.com", false},
      // A value with bytes outside visible ASCII counts as no Host header.
      {"bad\x01host.com", true},
  };
  for (const auto& c : cases) EXPECT_EQ(guard_passes(c.host, std::nullopt), c.passes) << c.host.value_or("(none)");
}

TEST(WebGuard, Origins) {
  struct Case {
    std::optional<std::string_view> host, origin;
    bool passes;
  };
  // "null" fails for want of "://", and an Origin without any Host fails even though its address
  // is a local one.
  const Case cases[] = {
      {"10.0.0.5:27421", "http://10.0.0.5:27421", true},
      {"10.0.0.5:27421", "HTTP://10.0.0.5:27421", true},
      {"Desk.local:27421", "http://desk.LOCAL:27421", true},
      {"10.0.0.5:27421", "http://10.0.0.5", false},
      {"10.0.0.5:27421", "null", false},
      {"10.0.0.5:27421", "http://10.0.0.6:27421", false},
      {std::nullopt, "http://10.0.0.5:27421", false},
      {std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(guard_passes(c.host, c.origin), c.passes) << c.host.value_or("-") << " " << c.origin.value_or("-");
}

}  // namespace
}  // namespace web
