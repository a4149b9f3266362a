#include "src/engine/preamp/links.hpp"
#include "src/engine/preamp/testing/logs.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace engine::preamp {
namespace {

using testing::Logs;

using proto::Ipv4;
using std::chrono::seconds;

// Console threads that are only their inboxes: the test reads what the registry sent.
struct Spawned {
  std::map<std::string, std::shared_ptr<rt::MpscChannel<ToConsole>::Receiver>> inbox;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> done;
  int starts = 0;
  bool fail = false;
  SpawnConsole fn() {
    return [this](const std::string& serial, rt::MpscChannel<ToConsole>::Receiver rx) -> tl::expected<ThreadHandle, std::string> {
      if (fail) return tl::unexpected(std::string("Resource temporarily unavailable"));
      ++starts;
      inbox[serial] = std::make_shared<rt::MpscChannel<ToConsole>::Receiver>(std::move(rx));
      done[serial] = std::make_shared<std::atomic<bool>>(false);
      return ThreadHandle{done[serial], {}};
    };
  }
  std::vector<ToConsole> take(const std::string& serial) {
    std::vector<ToConsole> out;
    while (auto m = inbox.at(serial)->try_recv()) out.push_back(std::move(*m));
    return out;
  }
};

struct Rig {
  rt::ManualClock clock{1'000'000'000'000};
  Spawned spawned;
  std::pair<rt::MpscChannel<std::vector<Ipv4>>::Sender, rt::MpscChannel<std::vector<Ipv4>>::Receiver> finder = rt::MpscChannel<std::vector<Ipv4>>::make();
  Links links{finder.first, spawned.fn(), clock};
  proto::MixerState state;

  Rig() {
    proto::AoipConfig e;
    e.id = 7;
    e.native_rx = 8;
    for (std::uint16_t rx = 1; rx <= 8; ++rx) e.native_subs.push_back({rx, "Desk-Card", std::to_string(rx)});
    state.endpoints.push_back(e);
    proto::DeviceAlias a;
    a.id = 3;
    a.device = "aoip:7";
    a.inputs = proto::AliasRange{1, 16};
    state.aliases.push_back(a);
    add_link("S1");
  }
  void add_link(const std::string& serial, std::optional<Ipv4> address = std::nullopt) {
    proto::PreampLink l;
    l.alias = 3;
    l.serial = serial;
    l.transmitter = "desk-card";
    l.address = address;
    l.writes = true;
    state.preamp_links.push_back(l);
  }
  std::vector<Ipv4> told() {
    std::vector<Ipv4> last;
    while (auto l = finder.second.try_recv()) last = std::move(*l);
    return last;
  }
};

TEST(PreampWants, FromLinksAliasesAndEndpoints) {
  Rig rig;
  auto w = wants_of(rig.state);
  ASSERT_EQ(w.size(), 8u);  // inputs 1-16 on an endpoint of 8 native channels
  EXPECT_EQ(w[0].port, (proto::HwPort{"aoip:7", 0, proto::Width::Mono}));
  EXPECT_EQ(w[7].port.channel, 7);
  EXPECT_EQ(w[0].feed, (std::variant<std::uint16_t, std::string>{std::uint16_t{1}}));
  // An AES67 receive of 2 channels comes first; subscriptions name the card channel, leading
  // zeros and all.
  auto& e = rig.state.endpoints[0];
  e.receives.push_back({Ipv4::of(239, 1, 1, 1), 5004, 2, "", {}});
  e.native_subs = {{1, "Desk-Card", "000007"}, {2, "Desk-Card", "0000065"}, {3, "Desk-Card", "0"}, {4, "Desk-Card", "+3"},
                   {5, "Desk-Card", "3a"}, {6, "Desk-Card", ""}, {7, "Other", "1"}};
  w = wants_of(rig.state);
  ASSERT_EQ(w.size(), 10u);
  using F = std::variant<std::uint16_t, std::string>;
  const std::vector<F> feeds = {F{"No preamp: an AES67 stream"}, F{"No preamp: an AES67 stream"}, F{std::uint16_t{7}},
                                F{"Unresolvable: 0000065"}, F{"Unresolvable: 0"}, F{"Unresolvable: +3"},
                                F{"Unresolvable: 3a"}, F{"Unresolvable: "}, F{"No preamp: from Other"},
                                F{"Not subscribed"}};
  for (std::size_t i = 0; i < feeds.size(); ++i) EXPECT_EQ(w[i].feed, feeds[i]) << i;
  // Without a transmitter nothing is subscribed.
  rig.state.preamp_links[0].transmitter.clear();
  EXPECT_EQ(wants_of(rig.state)[2].feed, F{"Not subscribed"});
}

TEST(PreampLinks, FindAsksLocalAddressesOnly) {
  Logs logs;
  Rig rig;
  rig.links.find(Ipv4::of(192, 168, 1, 20));
  rig.links.find(Ipv4::of(10, 0, 0, 1));
  rig.links.find(Ipv4::of(192, 168, 1, 20));
  EXPECT_EQ(rig.links.asked_addresses, (std::vector<Ipv4>{Ipv4::of(10, 0, 0, 1), Ipv4::of(192, 168, 1, 20)}));
  rig.told();
  rig.links.find(Ipv4::of(8, 8, 8, 8));
  rig.links.find(Ipv4::of(172, 32, 0, 1));
  EXPECT_TRUE(rig.told().empty());
  EXPECT_EQ(logs.count("preamp: 8.8.8.8 isn't a local address: not asked"), 1);
  rig.links.find(Ipv4::of(172, 31, 0, 1));
  rig.links.find(Ipv4::of(169, 254, 3, 4));
  EXPECT_EQ(rig.links.asked_addresses.size(), 4u);
  for (std::uint8_t i = 0; i < 20; ++i) rig.links.find(Ipv4::of(10, 1, 0, i));
  EXPECT_EQ(rig.links.asked_addresses.size(), 16u);
  EXPECT_EQ(rig.links.asked_addresses.front(), Ipv4::of(10, 1, 0, 4));
  // The list the finder gets is sorted and holds each address once, link addresses too.
  rig.state.preamp_links[0].address = Ipv4::of(10, 1, 0, 19);
  rig.links.sync(rig.state);
  const auto t = rig.told();
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
  EXPECT_EQ(t.size(), 16u);
}

TEST(PreampLinks, StartsThreadsAndSendsOnlyDifferences) {
  Logs logs;
  Rig rig;
  rig.state.preamp_values = {{{"aoip:7", 0, proto::Width::Mono}, {30.0f, true, std::nullopt}},
                             {{"other", 0, proto::Width::Mono}, {1.0f, std::nullopt, std::nullopt}}};
  rig.links.sync(rig.state);
  EXPECT_EQ(logs.count("preamp: S1: its thread starts"), 1);
  auto sent = rig.spawned.take("S1");
  ASSERT_EQ(sent.size(), 2u);  // no address known: Wants and Saved only
  EXPECT_EQ(std::get<to_console::Wants>(sent[0]).wants.size(), 8u);
  const auto& s = std::get<to_console::Saved>(sent[1]);
  EXPECT_EQ(s.generation, 1u);
  ASSERT_EQ(s.saved.size(), 1u);  // only its own ports
  // Nothing changed: nothing sent.
  rig.links.sync(rig.state);
  EXPECT_TRUE(rig.spawned.take("S1").empty());
  // Discovery finds it: the address goes out; it disappears again: an empty Address.
  rig.state.consoles.push_back({"S1", "Desk", "M1", "1", Ipv4::of(10, 0, 0, 9)});
  rig.links.sync(rig.state);
  sent = rig.spawned.take("S1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<to_console::Address>(sent[0]).address, Ipv4::of(10, 0, 0, 9));
  rig.state.consoles.clear();
  rig.links.sync(rig.state);
  sent = rig.spawned.take("S1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(std::get<to_console::Address>(sent[0]).address);
  // A stored value that goes away does not raise the generation; a new one does.
  rig.state.preamp_values.erase(rig.state.preamp_values.begin());
  rig.links.sync(rig.state);
  EXPECT_EQ(std::get<to_console::Saved>(rig.spawned.take("S1").at(0)).generation, 1u);
  rig.state.preamp_values.push_back({{"aoip:7", 1, proto::Width::Mono}, {10.0f, std::nullopt, std::nullopt}});
  rig.links.sync(rig.state);
  EXPECT_EQ(std::get<to_console::Saved>(rig.spawned.take("S1").at(0)).generation, 2u);
}

TEST(PreampLinks, EndedThreadsWaitAMinute) {
  Logs logs;
  Rig rig;
  rig.links.sync(rig.state);
  rig.spawned.done["S1"]->store(true);
  rig.links.sync(rig.state);
  EXPECT_EQ(logs.count("preamp: S1: its thread ended; started again within a minute"), 1);
  EXPECT_EQ(rig.spawned.starts, 1);
  rig.clock.advance(59'000'000'000);
  rig.links.sync(rig.state);
  EXPECT_EQ(rig.spawned.starts, 1);
  rig.clock.advance(1'000'000'000);
  rig.links.sync(rig.state);
  EXPECT_EQ(rig.spawned.starts, 2);
  // No link left: the thread ends, logged once.
  rig.state.preamp_links.clear();
  rig.links.sync(rig.state);
  rig.links.sync(rig.state);
  EXPECT_EQ(logs.count("preamp: S1: no link left, its thread ends"), 1);
  EXPECT_TRUE(rig.links.threads.empty());
  // A failed start waits too.
  rig.add_link("S2");
  rig.spawned.fail = true;
  rig.links.sync(rig.state);
  EXPECT_EQ(logs.count("preamp: S2: no thread: Resource temporarily unavailable"), 1);
  rig.spawned.fail = false;
  rig.links.sync(rig.state);
  EXPECT_FALSE(rig.links.threads.contains("S2"));
}

proto::Preamp reported(std::uint16_t channel, float gain, const std::string& group = "LCL", std::uint16_t input = 1) {
  proto::Preamp p;
  p.port = {"aoip:7", channel, proto::Width::Mono};
  p.alias = 3;
  p.online = true;
  p.source = group + " " + std::to_string(input);
  proto::Amp a;
  a.group = group;
  a.input = input;
  a.gain_db = gain;
  a.range = {-2.5f, 45, 2.5f};
  p.amp = a;
  return p;
}

TEST(PreampLinks, MergesReportsAndFindsGainMoves) {
  Rig rig;
  rig.state.preamp_values = {{{"aoip:7", 0, proto::Width::Mono}, {12.0f, std::nullopt, std::nullopt}}};
  rig.links.sync(rig.state);
  rig.spawned.take("S1");
  // A report of an older generation merges nothing.
  rig.links.reported["S1"] = {0, {reported(0, 12.5f)}};
  auto out = rig.links.sync(rig.state);
  EXPECT_FALSE(out.values);
  ASSERT_TRUE(out.preamps);  // published all the same
  // The current generation: merged; no move, since no gain was seen for the port before.
  rig.links.reported["S1"] = {1, {reported(0, 12.004f)}};
  out = rig.links.sync(rig.state);
  ASSERT_TRUE(out.values);
  EXPECT_EQ(out.values->at(0).second.gain_db, 12.004f);
  EXPECT_TRUE(out.moved.empty());
  // The session learns the merged value without a new generation.
  auto sent = rig.spawned.take("S1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<to_console::Saved>(sent[0]).generation, 1u);
  rig.state.preamp_values = *out.values;
  // Last seen 12.004 on LCL 1, stored 12.004: a console gain of 12.5 is a move.
  rig.links.reported["S1"] = {1, {reported(0, 12.5f)}};
  out = rig.links.sync(rig.state);
  ASSERT_EQ(out.moved.size(), 1u);
  EXPECT_EQ(out.moved[0], (Moved{{"aoip:7", 0, proto::Width::Mono}, 12.004f, 12.5f}));
  // The same gain from another console input is not a move.
  rig.state.preamp_values = *out.values;
  rig.links.last_gains["S1"][{"aoip:7", 0}] = {{"LCL", 2}, 12.5f};
  rig.links.reported["S1"] = {1, {reported(0, 20.0f)}};
  out = rig.links.sync(rig.state);
  EXPECT_TRUE(out.moved.empty());
  // An entry held while its recall runs shows the console as it was: published, never merged,
  // and no gain seen; the recalled value that follows is no move.
  rig.state.preamp_values = *out.values;
  rig.links.reported["S1"] = {1, {reported(0, 30.0f)}, {{"aoip:7", 0, proto::Width::Mono}}};
  out = rig.links.sync(rig.state);
  EXPECT_FALSE(out.values);
  EXPECT_TRUE(out.preamps);
  const PortKey kick{"aoip:7", 0};
  EXPECT_EQ(rig.links.last_gains["S1"][kick].second, 20.0f);
  rig.links.reported["S1"] = {1, {reported(0, 20.0f)}};
  out = rig.links.sync(rig.state);
  EXPECT_FALSE(out.values);
  EXPECT_TRUE(out.moved.empty());
}

TEST(PreampLinks, WritesGoOncePerConsoleInputToTheSmallerSerial) {
  Rig rig;
  rig.add_link("S0");  // a second console on the same alias
  rig.links.sync(rig.state);
  rig.spawned.take("S0");
  rig.spawned.take("S1");
  // Both ports of a pair lead to LCL 1.
  rig.state.preamps = {reported(0, 10), reported(1, 10)};
  rig.links.write(rig.state, {{"aoip:7", 0, proto::Width::Mono}, {"aoip:7", 1, proto::Width::Mono}}, Gain{12});
  auto sent = rig.spawned.take("S0");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<to_console::Write>(sent[0]).group, "LCL");
  EXPECT_TRUE(rig.spawned.take("S1").empty());
  // A port no thread wants sends nothing.
  rig.state.preamps.push_back(reported(12, 10));
  rig.links.write(rig.state, {{"aoip:7", 12, proto::Width::Mono}}, Phantom{true});
  EXPECT_TRUE(rig.spawned.take("S0").empty());
}

// The real console threads: one still asking "WING?" of a console that never answers when the
// registry stops has ended before the stop returns, so nothing of it runs (or logs) after.
TEST(PreampLinks, StopJoinsAThreadStillLookingForItsConsole) {
  const int console = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(console, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(console, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(console, reinterpret_cast<sockaddr*>(&a), &len), 0);
  Rig rig;
  rig.state.preamp_links[0].address = Ipv4::of(127, 0, 0, 1);
  // The thread's own copy of the report lives as long as the thread.
  auto alive = std::make_shared<int>(0);
  const std::weak_ptr<int> seen = alive;
  Report report = [alive](const std::string&, Post) { return true; };
  alive.reset();
  {
    const rt::Clock& clock = rt::MonotonicClock::instance();
    Links links{rig.finder.first, console_spawner(std::move(report), clock, ntohs(a.sin_port)), clock};
    links.sync(rig.state);
    ASSERT_EQ(links.threads.size(), 1u);
    pollfd p{console, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "the thread never asked";
    char buf[16];
    EXPECT_EQ(::recv(console, buf, sizeof buf, 0), 5);
    EXPECT_FALSE(seen.expired());  // waiting for an answer
  }
  EXPECT_TRUE(seen.expired()) << "a console thread outlived its registry";
  ::close(console);
}

TEST(PreampLinks, NothingToDoReturnsAtOnce) {
  Rig rig;
  rig.state.preamp_links.clear();
  const auto out = rig.links.sync(rig.state);
  EXPECT_FALSE(out.preamps);
  EXPECT_FALSE(out.values);
  EXPECT_EQ(rig.spawned.starts, 0);
}

}  // namespace
}  // namespace engine::preamp
