// The receive side over scripted sockets and look-ups, with the time as a number: look-ups
// asked for the subscriptions, a unicast flow asked for with the right request, the grant,
// keep-alives, silence asking again, requests repeated every 5 s, the cap of 16 links and the
// 30 s round that re-asks unicast channels and lets a multicast flow take them over.

#include "src/engine/net/rx_links.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "src/engine/net/testing/controller.hpp"
#include "src/engine/net/testing/ctrl.hpp"

namespace engine::net {
namespace rx_links_test {

constexpr std::uint64_t kS = 1'000'000'000;
constexpr std::uint32_t kTx = 0xC6120007;  // the transmitter, 198.18.0.7

struct FakeSockets final : RxSockets {
  std::uint16_t next_port = 14336;
  std::vector<std::tuple<std::vector<std::uint8_t>, std::uint32_t, std::uint16_t>> sent;
  std::deque<Request> inbox;
  tl::expected<LinkSockets, std::string> open(
      std::optional<std::pair<std::uint32_t, std::uint16_t>>,
      const std::vector<std::uint16_t>&) override {
    LinkSockets s;
    s.port = next_port++;
    return s;
  }
  void send(const UniqueFd&, std::span<const std::uint8_t> b, std::uint32_t addr,
            std::uint16_t port) override {
    sent.emplace_back(std::vector<std::uint8_t>(b.begin(), b.end()), addr, port);
  }
  std::optional<Request> recv(const UniqueFd&) override {
    if (inbox.empty()) return std::nullopt;
    auto r = inbox.front();
    inbox.pop_front();
    return r;
  }
};

struct Rig {
  proto::AoipConfig cfg;
  std::shared_ptr<NativeQ> native = std::make_shared<NativeQ>(4, 48);
  FakeSockets sockets;
  std::shared_ptr<LookResults> results = std::make_shared<LookResults>();
  std::vector<RouteKey> asked;
  std::vector<std::string> lines;
  std::unique_ptr<Receiver> rx;
  std::vector<proto::NativeSub> subs;
  std::shared_ptr<BundleTable> table = std::make_shared<BundleTable>();

  explicit Rig(std::uint16_t native_rx = 8) {
    cfg.id = 3;
    cfg.name = "Booth";
    cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
    cfg.native_rx = native_rx;
    rx = std::make_unique<Receiver>(
        cfg, native, sockets, table, results,
        [this](const RouteKey& k) {
          asked.push_back(k);
          return true;
        },
        [this](bool w, const std::string& l) { lines.push_back((w ? "W " : "I ") + l); }, 0);
  }
  void unicast(const std::string& device, std::uint16_t channel) {
    results->send({{device, channel}, std::pair{Via{}, std::optional<TxAt>(TxAt{kTx, 4455})}});
  }
  int count(std::string_view part) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    }));
  }
  // Takes the flows handed to the pacer (its queue holds 16).
  void drain() {
    for (RxFlow* f = nullptr; native->rx_new.pop(f);) flows.emplace_back(f);
  }
  std::vector<std::unique_ptr<RxFlow>> flows;
  ~Rig() {
    RxFlow* f = nullptr;
    while (native->rx_new.pop(f)) delete f;
  }
};

TEST(RxLinks, UnicastRequestGrantSilenceAndRetries) {
  Rig rig;
  rig.subs = {{1, "Stage", "1"}, {2, "Stage", "+3"}, {3, "Stage", "x"}};
  rig.rx->iteration(1 * kS, rig.subs);
  EXPECT_EQ(rig.asked, (std::vector<RouteKey>{{"Stage", 1}, {"Stage", 3}}));
  EXPECT_EQ(rig.rx->pending(), 2u);
  rig.unicast("Stage", 1);
  rig.unicast("Stage", 3);
  rig.rx->iteration(1 * kS + 1, rig.subs);
  ASSERT_EQ(rig.rx->links().size(), 1u);
  const RxLink& l = rig.rx->links()[0];
  EXPECT_EQ(l.tx_channels, (std::array<std::uint16_t, 4>{1, 0, 3, 0}));
  RxFlow* f = nullptr;
  ASSERT_TRUE(rig.native->rx_new.pop(f));
  EXPECT_EQ(f->map, (std::vector<MapEntry>{{0, 0}, {1, 2}}));
  const std::uint16_t slots[] = {1, 0, 3, 0};
  ASSERT_EQ(rig.sockets.sent.size(), 1u);
  EXPECT_EQ(std::get<0>(rig.sockets.sent[0]),
            aoip::native::request(0, "Booth", slots, 4, "1", {0xC6120002, 14336}));
  EXPECT_EQ(std::get<1>(rig.sockets.sent[0]), kTx);

  // No grant: asked again every 5 s with the next sequence number.
  rig.rx->iteration(5 * kS, rig.subs);
  EXPECT_EQ(rig.sockets.sent.size(), 1u);
  rig.rx->iteration(6 * kS + 1, rig.subs);
  ASSERT_EQ(rig.sockets.sent.size(), 2u);
  EXPECT_EQ(std::get<0>(rig.sockets.sent[1]),
            aoip::native::request(1, "Booth", slots, 4, "1", {0xC6120002, 14336}));

  // Not grants: too long, another address. Then the grant, logged once.
  auto grant = aoip::native::grant(1, 0x00027000);
  auto longer = grant;
  longer.push_back(0);
  rig.sockets.inbox = {
      {longer, kTx, 4455}, {grant, 0xC6120008, 4455}, {grant, kTx, 4455}, {grant, kTx, 4455}};
  rig.rx->iteration(7 * kS, rig.subs);
  EXPECT_TRUE(l.granted);
  EXPECT_EQ(l.handle, 0x00027000u);
  EXPECT_EQ(rig.count("native receive flow granted"), 1);

  // Packets arrive from the transmitter's media port: alive, and on the 250 ms tick a
  // keep-alive goes back to that sender (none between ticks).
  f->packets->store(10);
  f->source->store(std::uint64_t{kTx} << 16 | 14400);
  std::size_t before = rig.sockets.sent.size();
  rig.rx->iteration(7 * kS + 300'000'000, rig.subs);
  EXPECT_TRUE(rig.rx->alive(l, 7 * kS + 400'000'000));
  ASSERT_EQ(rig.sockets.sent.size(), before + 1);
  EXPECT_EQ(rig.sockets.sent[before],
            std::tuple(aoip::native::keepalive(), kTx, std::uint16_t{14400}));
  f->packets->store(11);
  rig.rx->iteration(7 * kS + 400'000'000, rig.subs);
  EXPECT_EQ(rig.sockets.sent.size(), before + 1) << "no keep-alive between ticks";
  rig.rx->iteration(7 * kS + 550'000'000, rig.subs);
  EXPECT_EQ(rig.sockets.sent.size(), before + 2) << "the next tick";

  // A second without progress asks again: the stop with the old handle, then a request.
  before = rig.sockets.sent.size();
  rig.rx->iteration(8 * kS + 400'000'000, rig.subs);
  EXPECT_FALSE(l.granted);
  ASSERT_GE(rig.sockets.sent.size(), before + 2);
  EXPECT_EQ(std::get<0>(rig.sockets.sent[before]), aoip::native::stop(2, 0x00027000));
  EXPECT_EQ(std::get<0>(rig.sockets.sent[before + 1]),
            aoip::native::request(2, "Booth", slots, 4, "1", {0xC6120002, 14336}));
  EXPECT_EQ(rig.count("went silent, asked again"), 1);
  delete f;
}

// A multicast flow: joined without a request; a changed local channel re-maps it with a fade
// (not closed); silent for a second it is closed, its routes dropped and the flow marked
// unusable, so the channel is looked up again.
TEST(RxLinks, MulticastRemapAndSilence) {
  Rig rig;
  rig.subs = {{1, "Stage", "2"}};
  Carried via;
  via.at.group = 0xEFFF0101;
  via.at.port = 4321;
  via.at.nchan = 2;
  via.at.fpp = 4;
  via.id = 1;
  via.position = 2;
  rig.rx->iteration(kS, rig.subs);
  rig.results->send({{"Stage", 2}, std::pair{Via{via}, std::optional<TxAt>()}});
  rig.rx->iteration(kS + 1, rig.subs);
  ASSERT_EQ(rig.rx->links().size(), 1u);
  EXPECT_EQ(rig.rx->links()[0].bundle, std::optional<std::uint16_t>(1));
  EXPECT_TRUE(rig.sockets.sent.empty()) << "no request for a multicast flow";
  RxFlow* f = nullptr;
  ASSERT_TRUE(rig.native->rx_new.pop(f));
  EXPECT_EQ(f->fixed_fpp, std::optional<std::uint32_t>(4));
  EXPECT_EQ(f->map, (std::vector<MapEntry>{{0, 1}}));

  f->packets->store(5);
  rig.rx->iteration(kS + 2, rig.subs);
  rig.subs = {{3, "Stage", "2"}};
  rig.rx->replan();
  rig.rx->iteration(kS + 3, rig.subs);
  ChannelMap m;
  ASSERT_TRUE(rig.native->maps.pop(m));
  EXPECT_TRUE(m.fade);
  EXPECT_EQ(m.count, 1);
  EXPECT_EQ(m.entries[0], (MapEntry{2, 1}));
  EXPECT_EQ(rig.rx->links().size(), 1u);

  rig.rx->iteration(2 * kS + 3, rig.subs);
  RxStop stop;
  ASSERT_TRUE(rig.native->rx_stops.pop(stop));
  EXPECT_TRUE(stop.graceful);
  EXPECT_TRUE(rig.rx->links().empty());
  EXPECT_EQ(rig.count("native multicast flow went silent, resolving again"), 1);
  EXPECT_FALSE(rig.rx->lookups().routes.count({"Stage", 2}));
  EXPECT_FALSE(rig.table->entries.at({"Stage", 1}).has_value()) << "marked unusable";
  rig.rx->iteration(2 * kS + 4, rig.subs);
  EXPECT_EQ(rig.asked.back(), (RouteKey{"Stage", 2})) << "asked again";
  delete f;
}

TEST(RxLinks, TheCapAndFailures) {
  Rig rig(128);
  for (std::uint16_t k = 0; k < 17; ++k) {
    rig.subs.push_back({static_cast<std::uint16_t>(k + 1), "Stage", std::to_string(4 * k + 1)});
    rig.unicast("Stage", static_cast<std::uint16_t>(4 * k + 1));
  }
  for (int i = 0; i < 20; ++i) rig.rx->iteration(kS + i, rig.subs);
  EXPECT_EQ(rig.rx->links().size(), 16u);
  const std::string cap = "W network audio: native receive flows at the cap: the rest wait max=16";
  EXPECT_EQ(rig.count(cap), 1);
  // The first subscription goes: its flow closes, the 17th is made and the cap clears; an 18th
  // reaches the cap again, warned a second time.
  rig.drain();
  rig.subs.erase(rig.subs.begin());
  rig.rx->replan();
  for (int i = 0; i < 5; ++i) rig.rx->iteration(2 * kS + i, rig.subs);
  EXPECT_EQ(rig.rx->links().size(), 16u);
  EXPECT_EQ(rig.rx->links().back().tx_channels[0], 65);
  EXPECT_EQ(rig.count(cap), 1);
  rig.subs.push_back({18, "Stage", "69"});
  rig.unicast("Stage", 69);
  for (int i = 0; i < 5; ++i) rig.rx->iteration(3 * kS + i, rig.subs);
  EXPECT_EQ(rig.rx->links().size(), 16u);
  EXPECT_EQ(rig.count(cap), 2);

  // A device without a transmitter address fails once per text and waits 5 s.
  Rig other;
  other.subs = {{1, "Desk", "1"}};
  other.results->send({{"Desk", 1}, tl::unexpected(std::string("01@Desk not found: timed out"))});
  other.rx->iteration(kS, other.subs);
  other.rx->iteration(kS + 1, other.subs);
  EXPECT_EQ(other.count("W network audio: no native receive flow from Desk (retried every 5 s): "
                        "01@Desk not found: timed out"),
            1);
  ASSERT_EQ(other.rx->lookups().failed.size(), 1u);
  const std::size_t asked = other.asked.size();
  other.rx->iteration(5 * kS, other.subs);
  EXPECT_EQ(other.asked.size(), asked) << "a failed device waits 5 s";
  other.rx->iteration(6 * kS + 1, other.subs);
  EXPECT_EQ(other.asked.size(), asked + 1);
  for (RxFlow* f = nullptr; rig.native->rx_new.pop(f);) delete f;
}

// Every 30 s, when nothing is to be made and no batch is open, the unusable multicast flows
// are forgotten and each unicast device has one of its channels asked again, in turn. An
// answer that finds them on a multicast flow moves all of the device's channels onto it at once.
TEST(RxLinks, TheThirtySecondRound) {
  Rig rig;
  rig.subs = {{1, "Stage", "1"}, {2, "Stage", "5"}, {3, "Stage", "9"}, {4, "Desk", "1"}};
  rig.table->entries[{"Stage", 7}] = std::nullopt;             // marked unusable
  rig.table->entries[{"Stage", 8}] = BundleAt{4, 1, 1, 1, 1};  // usable
  rig.rx->iteration(1 * kS, rig.subs);
  for (const auto& k : rig.asked) rig.unicast(k.first, k.second);
  rig.asked.clear();
  // One iteration a second from here; what was asked, and when.
  std::vector<std::pair<std::uint64_t, RouteKey>> asked;
  const auto run = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t t = from; t <= to; ++t) {
      rig.rx->iteration(t * kS, rig.subs);
      for (const auto& k : rig.asked) asked.emplace_back(t, k);
      rig.asked.clear();
    }
  };
  run(2, 29);
  EXPECT_EQ(rig.rx->links().size(), 4u) << "one flow made a second";
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(rig.table->entries.size(), 2u);
  // The flows are made by 5 s, the step then runs every 5 s: the first round is the step at
  // 31 s; each device's unicast channels are taken in turn, devices by name.
  run(30, 91);
  using At = std::pair<std::uint64_t, RouteKey>;
  EXPECT_EQ(asked, (std::vector<At>{{31, {"Desk", 1}},
                                    {31, {"Stage", 5}},
                                    {61, {"Desk", 1}},
                                    {61, {"Stage", 9}},
                                    {91, {"Desk", 1}},
                                    {91, {"Stage", 1}}}));
  EXPECT_EQ(rig.table->entries.count({"Stage", 7}), 0u) << "unusable mark erased";
  EXPECT_EQ(rig.table->entries.count({"Stage", 8}), 1u);
  asked.clear();

  // Stage's channel 1 is found on multicast flow 3: its other unicast channels are asked again
  // as one batch. While the batch is open the round waits (Desk not asked at 121 s), and
  // nothing moves.
  Carried via;
  via.at = {4, 1'000'000, 0xEFFF0103, 5004, 16};
  via.id = 3;
  const auto on_flow = [&](std::uint16_t channel) {
    via.position = static_cast<std::uint8_t>(channel);
    rig.results->send(
        {{"Stage", channel}, std::pair{Via{via}, std::optional<TxAt>(TxAt{kTx, 4455})}});
  };
  on_flow(1);
  run(92, 92);
  EXPECT_EQ(rig.count("a multicast flow now carries channels taken as unicast"), 1);
  EXPECT_EQ(asked, (std::vector<At>{{92, {"Stage", 5}}, {92, {"Stage", 9}}}));
  EXPECT_EQ(rig.rx->lookups().batch.size(), 2u);
  run(93, 125);
  EXPECT_TRUE(std::none_of(asked.begin(), asked.end(), [](const At& a) {
    return a.second == RouteKey{"Desk", 1};
  }));
  EXPECT_EQ(rig.count("native multicast flow joined"), 0);

  // The batch's answers: the three channels move onto the one multicast flow together, and
  // Stage's unicast flows (never granted) close; Desk's stays.
  on_flow(5);
  on_flow(9);
  for (int i = 0; i < 5; ++i) rig.rx->iteration(126 * kS + i * 100'000'000ull, rig.subs);
  EXPECT_EQ(rig.count("native multicast flow joined device=Stage bundle=Some(3) "
                      "group=239.255.1.3:5004 rx=[(1, 0), (2, 4), (3, 8)]"),
            1);
  ASSERT_EQ(rig.rx->links().size(), 2u);
  EXPECT_EQ(rig.rx->links()[0].device, "Desk");
  EXPECT_EQ(rig.rx->links()[1].bundle, std::optional<std::uint16_t>(3));
  EXPECT_EQ(rig.count("native receive flow closed device=Stage"), 3);
  rig.drain();
}

// Records the control thread never lists (no PTP leader in these tests).
struct NoRecords final : Records {
  aoip::dnssd::Result<std::unique_ptr<LiveRecord>> add(const RecordSpec&) override {
    return tl::unexpected(aoip::dnssd::Error{aoip::dnssd::ErrKind::Other, "not here"});
  }
};

// The start-up report counts the receive links and their grants; a subscription to a channel
// number nobody else receives from that device drops what the look-ups knew of it, and one that
// another subscription already reads as the same number leaves it.
TEST(RxLinks, InTheControlThreadsStartupReportAndLookUps) {
  FakeSockets sockets;
  auto table = std::make_shared<BundleTable>();
  auto results = std::make_shared<LookResults>();
  std::vector<std::string> lines;
  const CtrlLog log = [&](bool warn, const std::string& l) {
    lines.push_back((warn ? "W " : "I ") + l);
  };
  proto::AoipConfig cfg;
  cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
  cfg.native_rx = 4;
  cfg.native_subs = {{2, "Stage", "02"}};
  auto native = std::make_shared<NativeQ>(4, 48);
  test::FakePorts ports;
  NoRecords records;
  audio::NetCounts counts{0};
  Ctrl ctrl(cfg, {}, ports, records, counts, {}, log, 0, native);
  auto receiver = std::make_unique<Receiver>(
      cfg, native, sockets, table, results, [](const RouteKey&) { return true; }, log, 0);
  const Receiver& rx = *receiver;
  ctrl.set_receiver(std::move(receiver));
  const auto count = [&](const std::string& part) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  const std::uint64_t ms = 1'000'000;
  ctrl.pass(0, false, "Stage-Left");  // asks for channel 2 of Stage
  results->send({{"Stage", 2}, std::pair{Via{}, std::optional<TxAt>(TxAt{kTx, 4455})}});
  ctrl.pass(100 * ms, false, "Stage-Left");  // the link, its request sent
  sockets.inbox = {Request{aoip::native::grant(0, 0x00027000), kTx, 4455}};
  ctrl.pass(200 * ms, false, "Stage-Left");  // granted after the report
  ctrl.pass(300 * ms, false, "Stage-Left");
  for (const auto& [counted, times] :
       {std::pair{"links=0 granted=0", 2}, std::pair{"links=1 granted=0", 1},
        std::pair{"links=1 granted=1", 1}})
    EXPECT_EQ(count(std::string("receivers=0 ") + counted), times) << counted;

  {
    std::lock_guard g(table->m);
    table->entries[{"Stage", 7}] = std::nullopt;
    table->entries[{"Other", 1}] = std::nullopt;
  }
  const auto stage_entries = [&] {
    std::lock_guard g(table->m);
    return std::count_if(table->entries.begin(), table->entries.end(),
                         [](const auto& e) { return e.first.first == "Stage"; });
  };
  const auto arc = [&](test::Bytes b) {
    ports.inbox[kArcRequestPort].push_back(Request{std::move(b), 0xC6120001, 50000});
    ctrl.serve(400 * ms);
  };
  const auto routed = [&](std::uint16_t n) { return rx.lookups().routes.count({"Stage", n}) == 1; };
  ASSERT_TRUE(routed(2));
  arc(test::subscribe({{1, "+2", "Stage"}}));  // rx 2 has 02 of Stage
  EXPECT_EQ(stage_entries(), 1);
  EXPECT_TRUE(routed(2));
  arc(test::subscribe({{1, "5", "Stage"}}));
  EXPECT_EQ(stage_entries(), 0);
  EXPECT_EQ(table->entries.size(), 1u) << "other devices' flows kept";
  EXPECT_TRUE(routed(2));
  arc(test::subscribe({{2, "7", "Stage"}, {3, "2", "Stage"}}));
  EXPECT_FALSE(routed(2)) << "2 looked up again for rx 3";
  for (RxFlow* f = nullptr; native->rx_new.pop(f);) delete f;
}

}  // namespace rx_links_test
}  // namespace engine::net
