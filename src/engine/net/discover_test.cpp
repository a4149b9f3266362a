/*
 * Steps Discovery by hand against a fake machine and checks what each pass reports. World supplies
 * the interface list, the Wi-Fi answers, the listeners and a place for warnings, and the tests
 * hand in the milliseconds themselves, so nothing sleeps. A test typically makes a first pass at 0
 * to open the listeners, queues announcements in World::heard, then passes again and reads the
 * result. The last test looks at sorting and at the real interfaces of the machine it runs on.
 */
#include "src/engine/net/discover.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "aoip/src/sdp.hpp"

namespace engine::net {
namespace {

// Points at a queue it does not own, so a test can add datagrams after Discovery has taken the
// listener.
struct Queue final : SapListener {
  std::deque<std::vector<std::uint8_t>>* q;
  explicit Queue(std::deque<std::vector<std::uint8_t>>* queue) : q(queue) {}
  std::optional<std::size_t> try_recv(std::span<std::uint8_t> buf) override {
    if (q->empty()) return std::nullopt;
    auto d = std::move(q->front());
    q->pop_front();
    // The size is not checked here: a queued datagram must fit in `buf`.
    std::copy(d.begin(), d.end(), buf.begin());
    return d.size();
  }
};

// The functions made by env() capture `this`, so a World must outlive its Discovery and stay where
// it is; the tests declare it first.
struct World {
  std::vector<proto::NetIface> list{{"eth0", proto::Ipv4::of(198, 18, 0, 1), false},
                                    {"eth0", proto::Ipv4::of(198, 18, 1, 1), false},
                                    {"wlan0", proto::Ipv4::of(198, 19, 0, 1), false}};
  std::map<std::string, int> wifi_asked;
  std::deque<std::vector<std::uint8_t>> heard;  // what the first listener hears
  std::vector<std::string> warnings;
  int listens = 0;
  bool refuse_wlan = false;

  DiscoveryEnv env() {
    DiscoveryEnv e;
    e.adapters = [this] { return list; };
    e.wifi = [this](const std::string& n) {
      ++wifi_asked[n];
      return n == "wlan0";
    };
    e.listen =
        [this](const proto::Ipv4& a) -> tl::expected<std::unique_ptr<SapListener>, std::string> {
      if (refuse_wlan && a == proto::Ipv4::of(198, 19, 0, 1))
        return tl::unexpected(std::string("Address already in use"));
      // Counts listeners actually handed out; a refused one returns before this.
      ++listens;
      // Shared by all listeners after the first, so a datagram in `heard` is delivered once and
      // not once per address. It is static because the listeners keep its address.
      static std::deque<std::vector<std::uint8_t>> nothing;
      return std::make_unique<Queue>(listens == 1 ? &heard : &nothing);
    };
    e.warn = [this](const std::string& l) { warnings.push_back(l); };
    return e;
  }
};

// Builds a whole SAP packet with the library's own writers, so Discovery's reading path runs on
// real bytes. Name, origin and port are what tests vary to get the same stream or a different one.
std::vector<std::uint8_t> announcement(std::uint32_t origin, const std::string& name,
                                       bool deletion = false, std::uint16_t port = 5004) {
  aoip::sdp::Stream s;
  s.name = name;
  s.info = aoip::sdp::info_text(2);
  s.group = 0xEF010203;
  s.port = port;
  s.channels = 2;
  s.rate = 48000;
  s.clock = {0x00, 0x1D, 0xC1, 0xFF, 0xFE, 0x12, 0x34, 0x56};
  s.origin = origin;
  return aoip::sdp::sap(origin, 1, deletion, aoip::sdp::write(s));
}

constexpr std::uint32_t kPeer = 0xC6120063;  // 198.18.0.99
constexpr std::uint32_t kOwn = 0xC6120001;   // 198.18.0.1

TEST(Discovery, InterfacesAndListeners) {
  World w;
  w.refuse_wlan = true;
  Discovery d(w.env());
  auto first = d.pass(0);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->ifaces.size(), 3u);
  EXPECT_FALSE(first->ifaces[0].wifi);
  EXPECT_TRUE(first->ifaces[2].wifi);
  EXPECT_EQ(first->rxpoll, proto::RxPoll::Unknown);
  EXPECT_EQ(w.wifi_asked["eth0"], 1);  // one look for a name with two addresses
  EXPECT_EQ(w.listens, 2);             // but a listener per address
  EXPECT_EQ(w.warnings, std::vector<std::string>{
                            "network audio: no SAP listener on wlan0: Address already in use"});
  EXPECT_FALSE(d.pass(1000));
  EXPECT_FALSE(d.pass(5000));  // refreshed, unchanged: the old listeners stay
  EXPECT_EQ(w.listens, 2);
  w.list.pop_back();
  // The last refresh was at 5000, so 4999 ms later the removed wlan0 is still unnoticed; the pass
  // at 10000 reads the list again.
  EXPECT_FALSE(d.pass(9999));
  auto fewer = d.pass(10000);
  ASSERT_TRUE(fewer);
  EXPECT_EQ(fewer->ifaces.size(), 2u);
}

TEST(Discovery, StreamsHeardAndExpired) {
  World w;
  Discovery d(w.env());
  // Uses up the interface change, so that later results come from streams alone.
  d.pass(0);
  w.heard.push_back(announcement(kOwn, "Mine"));  // our own: never listed
  w.heard.push_back(announcement(kPeer, "Drums\x01"));
  auto got = d.pass(1000);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->streams.size(), 1u);
  const auto& s = got->streams[0];
  EXPECT_EQ(s.origin, proto::Ipv4::of(198, 18, 0, 99));
  EXPECT_EQ(s.group, proto::Ipv4::of(239, 1, 2, 3));
  EXPECT_EQ(s.ptp_leader, "001dc1fffe123456");
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.info, "2 channels: 01, 02");
  EXPECT_EQ(s.name.find('\x01'), std::string::npos);  // cleaned to one line

  w.heard.push_back(announcement(kPeer, "Drums\x01"));
  EXPECT_FALSE(d.pass(6000));  // the same again: no change, interval now 5 s
  // 14 999 ms after the announcement at 6000, the stream is still listed.
  EXPECT_FALSE(d.pass(20999));
  auto gone = d.pass(21000);  // 15 s after the last
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->streams.empty());

  w.heard.push_back(announcement(kPeer, "Keys"));
  ASSERT_EQ(d.pass(22000)->streams.size(), 1u);
  // A deletion takes the stream out in the pass that hears it, without waiting for expiry.
  w.heard.push_back(announcement(kPeer, "Keys", true));
  EXPECT_TRUE(d.pass(23000)->streams.empty());
}

// Streams whose interval was never measured, on the pass clock: one heard once, and one that
// two devices announce in turn (every announcement a change), each dropped 90 s after its
// last announcement and not a millisecond before.
TEST(Discovery, AnUnmeasuredStreamExpiresNinetySecondsAfterItsLastAnnouncement) {
  constexpr std::uint32_t kOther = 0xC6120064;  // 198.18.0.100
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> heard;  // (ms, origin)
    std::uint64_t last;
  };
  for (const Case& c : {Case{"once", {{1000, kPeer}}, 1000},
                        Case{"two devices in turn",
                             {{1000, kPeer}, {6000, kOther}, {11000, kPeer}, {16000, kOther}},
                             16000}}) {
    // Each case gets its own World and Discovery, so neither the table nor the clock carries over.
    World w;
    Discovery d(w.env());
    d.pass(0);
    for (const auto& [at, origin] : c.heard) {
      w.heard.push_back(announcement(origin, "Drums"));
      const auto got = d.pass(at);
      ASSERT_TRUE(got) << c.what << " at " << at;
      // Both origins announce the same name, group and port, and this counts as one stream, not
      // two.
      EXPECT_EQ(got->streams.size(), 1u) << c.what;
    }
    // For the stream heard once this is 1000 + 89 999 = 90 999, and it goes at 91 000; for the two
    // devices it goes at 106 000.
    EXPECT_FALSE(d.pass(c.last + 89'999)) << c.what;
    const auto gone = d.pass(c.last + 90'000);
    ASSERT_TRUE(gone) << c.what;
    EXPECT_TRUE(gone->streams.empty()) << c.what;
  }
}

TEST(Discovery, DrainsAtMost256APass) {
  World w;
  Discovery d(w.env());
  d.pass(0);
  // The port differs in each announcement, which makes 300 distinct streams.
  for (int k = 0; k < 300; ++k)
    w.heard.push_back(announcement(kPeer, "S", false, static_cast<std::uint16_t>(k)));
  EXPECT_EQ(d.pass(1000)->streams.size(), 256u);
  // 300 queued less the 256 that one drain takes.
  EXPECT_EQ(w.heard.size(), 44u);
  EXPECT_FALSE(d.pass(2000));  // the rest are streams 257 onwards: the table is full
  EXPECT_TRUE(w.heard.empty());
}

TEST(Discovery, Adapters) {
  std::vector<proto::NetIface> l{{"eth10", proto::Ipv4::of(10, 0, 0, 2), false},
                                 {"eth1", proto::Ipv4::of(10, 0, 0, 9), false},
                                 {"eth1", proto::Ipv4::of(10, 0, 0, 3), false}};
  // "eth1" is a prefix of "eth10" and sorts before it although its addresses are higher; the two
  // "eth1" entries then go by address, 3 before 9.
  sort_adapters(l);
  EXPECT_EQ(l[0].addr, proto::Ipv4::of(10, 0, 0, 3));
  EXPECT_EQ(l[1].addr, proto::Ipv4::of(10, 0, 0, 9));
  EXPECT_EQ(l[2].name, "eth10");
  // Holds on whatever machine runs the test, and passes with an empty list too.
  for (const auto& a : adapters()) {
    EXPECT_NE(a.addr.octets[0], 127);
    EXPECT_FALSE(a.addr.octets[0] == 169 && a.addr.octets[1] == 254);
  }
  // This address lies in a range reserved for documentation, so no interface is expected to carry
  // it.
  EXPECT_FALSE(if_index(proto::Ipv4::of(203, 0, 113, 77)));
}

}  // namespace
}  // namespace engine::net
