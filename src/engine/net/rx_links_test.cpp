// The receive side over scripted sockets and look-ups, with the time as a number: look-ups
// asked for the subscriptions, a unicast flow asked for with the right request, the grant,
// silence asking again, requests repeated every 5 s, and the cap of 16 links.

#include "src/engine/net/rx_links.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace engine::net {
namespace {

constexpr std::uint64_t kS = 1'000'000'000;
constexpr std::uint32_t kTx = 0xC6120007;  // the transmitter, 198.18.0.7

struct FakeSockets final : RxSockets {
  std::uint16_t next_port = 14336;
  std::vector<std::tuple<std::vector<std::uint8_t>, std::uint32_t, std::uint16_t>> sent;
  std::deque<Request> inbox;
  tl::expected<LinkSockets, std::string> open(std::optional<std::pair<std::uint32_t, std::uint16_t>>,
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
  rig.sockets.inbox = {{longer, kTx, 4455}, {grant, 0xC6120008, 4455}, {grant, kTx, 4455}, {grant, kTx, 4455}};
  rig.rx->iteration(7 * kS, rig.subs);
  EXPECT_TRUE(l.granted);
  EXPECT_EQ(l.handle, 0x00027000u);
  EXPECT_EQ(rig.count("native receive flow granted"), 1);

  // Packets arrive: alive; a second without progress asks again (stop, then a request).
  f->packets->store(10);
  rig.rx->iteration(7 * kS + 100, rig.subs);
  EXPECT_TRUE(rig.rx->alive(l, 7 * kS + 200));
  const std::size_t before = rig.sockets.sent.size();
  rig.rx->iteration(8 * kS + 200, rig.subs);
  EXPECT_FALSE(l.granted);
  ASSERT_EQ(rig.sockets.sent.size(), before + 2);
  EXPECT_EQ(std::get<0>(rig.sockets.sent[before]), aoip::native::stop(2, 0x00027000));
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
  EXPECT_EQ(rig.count("W network audio: native receive flows at the cap: the rest wait max=16"), 1);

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

}  // namespace
}  // namespace engine::net
