/*
 * Drives `Listener::take` directly, without a socket, on a clock and an own-address list that the
 * tests change by hand. The cases cover which datagrams are noted, when the own addresses are read
 * again, and what happens when they can't be read.
 */
#include "src/engine/menu_bar/listener.hpp"

#include <gtest/gtest.h>

namespace engine::menu_bar {
namespace {

using namespace std::chrono_literals;

// The listener's callbacks capture `this`, so a test can change `now` or `own` between calls and
// must keep the fixture in place. `fetches` counts how often the own addresses were asked for.
struct Fixture {
  HeardList list;
  Clock::time_point now{};
  int fetches = 0;
  std::vector<IpAddr> own = {*IpAddr::parse("192.168.1.2"), *IpAddr::parse("fe80::2")};
  Listener listener{ListenerDeps{&list, [this] { return now; },
                                 [this]() -> std::optional<std::vector<IpAddr>> {
                                   ++fetches;
                                   return own;
                                 }}};
};

TEST(Listener, NotesPeersAndSkipsOwnNamelessPortZeroAndMalformed) {
  Fixture f;
  const auto peer = *IpAddr::parse("192.168.1.20");
  struct Case {
    std::string datagram;
    IpAddr from;
    bool noted;
  } cases[] = {
      {R"({"name":"Stage","port":27421,"version":"223"})", peer, true},
      {R"({"name":"Own","port":27421,"version":"223"})", f.own[0], false},
      {R"({"name":"Zero","port":0,"version":"223"})", peer, false},
      {R"({"name":" \u0001 ","port":27421,"version":"223"})", peer, false},
      {R"({"name":"NoVersion","port":27421})", peer, false},
      {R"({"name":"Wide","port":70000,"version":"223"})", peer, false},
      {R"({"name":"Stage","port":27421,"version":"223"} x)", peer, false},
      {"not json", peer, false},
  };
  // All cases go through one listener, so the single entry checked afterwards also shows that the
  // refused datagrams left nothing behind.
  for (const auto& c : cases) EXPECT_EQ(f.listener.take(c.datagram, c.from), c.noted) << c.datagram;
  ASSERT_EQ(f.list.entries.size(), 1u);
  EXPECT_EQ(f.list.entries[0], (Heard{"Stage", peer, 27421, f.now}));
}

TEST(Listener, OwnAddressesFetchedAgainAfterTenSeconds) {
  Fixture f;
  const std::string ping = R"({"name":"Stage","port":27421,"version":"223"})";
  const auto moved = *IpAddr::parse("192.168.1.77");
  EXPECT_TRUE(f.listener.take(ping, moved));
  // This computer took that address meanwhile: known only once the list is fetched again.
  f.own.push_back(moved);
  // Exactly 10 s after the first fetch the cached list still counts, so the sender is noted again;
  // 1 ms later it is fetched a second time, now holds `moved`, and the datagram is refused.
  f.now += 10s;
  EXPECT_TRUE(f.listener.take(ping, moved));
  f.now += 1ms;
  EXPECT_FALSE(f.listener.take(ping, moved));
  EXPECT_EQ(f.fetches, 2);
}

// An unreadable address list must not silence the listener: even a datagram from one of this
// computer's addresses is noted.
TEST(Listener, NoOwnAddressListSkipsNothing) {
  Fixture f;
  ListenerDeps deps{&f.list, [&] { return f.now; },
                    []() -> std::optional<std::vector<IpAddr>> { return std::nullopt; }};
  Listener l(deps);
  EXPECT_TRUE(l.take(R"({"name":"Own","port":1,"version":"223"})", f.own[0]));
}

}  // namespace
}  // namespace engine::menu_bar
