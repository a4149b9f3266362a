/*
 * Steps `Sap` through simulated time against a fake socket, so that 30 s periods, 2 s settling and
 * 5 s retries are checked without waiting. `Loop` owns the port, the log, the clock and the stream
 * names; each step moves the clock on by 500 ms and runs one pass. The fake port parses every
 * datagram it is given, so the tests compare what would go on the wire. Two tests call `announce`
 * and `log_field` directly, with no loop.
 */
#include "src/engine/net/sap.hpp"

#include <gtest/gtest.h>

#include "aoip/src/sdp.hpp"

namespace engine::net {
namespace {

constexpr std::uint64_t S = 1'000'000'000;
constexpr std::uint64_t kMaster = 0x001DC1FFFE123456;

struct FakePort final : SapPort {
  bool fail = false;
  bool opened = false;
  struct Sent {
    bool deletion;
    std::string name;
    std::uint64_t version;
    std::uint16_t hash;
  };
  std::vector<Sent> sent;
  std::optional<std::string> open() override {
    if (fail) return std::string("Network is unreachable");
    opened = true;
    return std::nullopt;
  }
  bool is_open() const override { return opened; }
  // Byte 24 is where the SDP starts: 8 bytes of SAP header and 16 of "application/sdp" with its
  // terminating zero. The version is the second number after "o=- ", found past the space that
  // ends the session id. A datagram that does not parse fails the test and is not recorded.
  void send(std::span<const std::uint8_t> d) override {
    auto h = aoip::sdp::read(d, {});
    ASSERT_TRUE(h);
    const std::string text(d.begin() + 24, d.end());
    const auto o = text.find("o=- ");
    const auto v = text.find(' ', o + 4);
    sent.push_back({h->deletion, h->desc.name, std::stoull(text.substr(v + 1)),
                    static_cast<std::uint16_t>(d[2] << 8 | d[3])});
  }
  void close() override { opened = false; }
};

proto::AoipConfig config() {
  proto::AoipConfig c;
  c.id = 300;  // counts as 255
  c.iface = proto::Ipv4::of(192, 0, 2, 10);
  c.transmits = {{"Stage", proto::Ipv4::of(239, 69, 1, 2), 5004, 2},
                 {"Keys", proto::Ipv4::of(239, 69, 1, 3), 5004, 8}};
  return c;
}

// `Sap` refers to `port` and the log callback captures `this`, so a `Loop` must not be copied or
// moved.
struct Loop {
  FakePort port;
  std::vector<std::pair<bool, std::string>> logs;
  std::optional<Sap> sap;
  std::uint64_t now = 0;
  std::vector<std::string> names{"Stage", "Keys"};
  explicit Loop(bool fail = false) {
    // Must precede `emplace`, since the `Sap` constructor already opens the port.
    port.fail = fail;
    sap.emplace(
        config(), 1031, port,
        [this](bool warn, const std::string& l) { logs.emplace_back(warn, l); }, now);
  }
  bool step(std::uint64_t master, bool stop = false) {
    now += Sap::kPassNs;
    return sap->pass(now, stop, master, names);
  }
};

TEST(Sap, StreamText) {
  auto cfg = config();
  Announced a{"Stage", std::nullopt, aoip::sdp::initial(1031, cfg.id, 0)};
  auto d = announce(cfg, 0, a, kMaster, false);
  const std::string text(d.begin() + 24, d.end());
  // 2113528 is 1031 × 2048 + 255 × 8: the seconds and the id, counted as 255.
  EXPECT_NE(text.find("o=- 2113528 2113528 IN IP4 192.0.2.10\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a=ts-refclk:ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0\r\n"),
            std::string::npos);
  EXPECT_EQ(d[2] << 8 | d[3], 255 * 256 | 7);  // 1031 mod 32 = 7
}

TEST(Sap, WaitsForAGrandmasterThenAnnouncesEvery30s) {
  Loop r;
  for (int k = 0; k < 10; ++k) r.step(0);
  EXPECT_TRUE(r.port.sent.empty());
  r.step(kMaster);
  ASSERT_EQ(r.port.sent.size(), 2u);
  const auto start = aoip::sdp::initial(1031, 300, 0);
  // Going from no grandmaster to the first one counts as a change, so the first version sent is
  // already one above the initial one.
  EXPECT_EQ(r.port.sent[0].version, start.session + 1);
  EXPECT_EQ(r.port.sent[0].hash, (start.hash & 0xFFE0) | ((start.hash + 1) % 32));
  EXPECT_EQ(r.port.sent[1].name, "Keys");
  // 59 passes make 29.5 s, one short of the period.
  for (int k = 0; k < 59; ++k) r.step(kMaster);
  EXPECT_EQ(r.port.sent.size(), 2u);
  r.step(kMaster);  // 30 s after the first
  EXPECT_EQ(r.port.sent.size(), 4u);
  r.step(kMaster + 1);  // a new grandmaster: at once, next version
  ASSERT_EQ(r.port.sent.size(), 6u);
  // Two above the start and not three: the 30 s repeat kept its version.
  EXPECT_EQ(r.port.sent[4].version, start.session + 2);

  EXPECT_FALSE(r.step(kMaster + 1, true));
  // Two streams, each withdrawn twice, in the order Stage, Keys, Stage, Keys.
  ASSERT_EQ(r.port.sent.size(), 10u);
  for (std::size_t k = 6; k < 10; ++k) EXPECT_TRUE(r.port.sent[k].deletion);
  EXPECT_EQ(r.port.sent[6].name, "Stage");
  EXPECT_EQ(r.port.sent[8].name, "Stage");  // the same deletions twice
  EXPECT_FALSE(r.port.opened);

  Loop never;
  never.step(0);
  EXPECT_FALSE(never.step(0, true));
  EXPECT_TRUE(never.port.sent.empty());  // no grandmaster ever: no deletion either
}

TEST(Sap, RenameSettlesTwoSeconds) {
  Loop r;
  r.step(kMaster);
  r.port.sent.clear();
  // A copy, because the passes below change the ids in place.
  const auto before = r.sap->announced()[0].ids;
  r.names[0] = "Stage A";
  r.step(kMaster);
  r.names[0] = "Stage B";  // changes again within 2 s: only this one is announced
  r.step(kMaster);
  // These passes run at 2.0, 2.5 and 3.0 s. "Stage A" appeared at 1.0 s, so a settling time not
  // restarted by "Stage B" at 1.5 s would send at 3.0 s and fail the check below.
  for (int k = 0; k < 3; ++k) r.step(kMaster);
  EXPECT_TRUE(r.port.sent.empty());
  r.step(kMaster);  // 2 s after "Stage B" first appeared
  ASSERT_EQ(r.port.sent.size(), 3u);
  EXPECT_TRUE(r.port.sent[0].deletion);
  EXPECT_EQ(r.port.sent[0].name, "Stage");
  EXPECT_EQ(r.port.sent[0].version, before.version);
  EXPECT_EQ(r.port.sent[0].hash, before.hash);
  EXPECT_FALSE(r.port.sent[1].deletion);
  EXPECT_EQ(r.port.sent[1].name, "Stage B");
  EXPECT_EQ(r.port.sent[1].version, before.version + 1);
  EXPECT_EQ(r.port.sent[1].hash & 31, (before.hash + 1) & 31);
  EXPECT_EQ(r.port.sent[2].version, r.sap->announced()[1].ids.version);  // Keys re-sent as is
  ASSERT_FALSE(r.logs.empty());
  EXPECT_EQ(r.logs.back().second, "network audio: the sent stream renamed from=Stage to=Stage B");
  // A shorter name list leaves the rest alone.
  r.names = {"Stage B"};
  r.port.sent.clear();
  // 5 s: longer than a name needs to settle, yet short of the next periodic announcement.
  for (int k = 0; k < 10; ++k) r.step(kMaster);
  EXPECT_TRUE(r.port.sent.empty());
}

TEST(Sap, SocketRetries) {
  Loop r(true);
  ASSERT_EQ(r.logs.size(), 1u);
  EXPECT_TRUE(r.logs[0].first);
  EXPECT_EQ(r.logs[0].second,
            "network audio: no SAP socket yet (retried every 5 s): Network is unreachable");
  // Up to 6 s, so the retry at 5 s falls inside and fails.
  for (int k = 0; k < 12; ++k) r.step(kMaster);
  EXPECT_EQ(r.logs.size(), 1u);  // silent retries
  r.port.fail = false;
  // Stops at the first datagram, so `now` is the time of the pass that opened the socket; eight
  // passes reach 10 s exactly.
  for (int k = 0; k < 8 && r.port.sent.empty(); ++k) r.step(kMaster);
  ASSERT_EQ(r.logs.size(), 2u);
  EXPECT_EQ(r.logs[1].second, "network audio: the SAP socket is open");
  EXPECT_EQ(r.port.sent.size(), 2u);  // announced as soon as it opened
  EXPECT_EQ(r.now, 10 * S);           // failed at 5 s, opened at 10 s
}

TEST(Sap, LogFieldsCannotForgeLines) {
  // The backslash is doubled too, so a name containing a typed "\n" reads differently from one
  // with a real line break.
  EXPECT_EQ(log_field("a\nb\r\x01\\"), "a\\nb\\r\\x01\\\\");
  EXPECT_EQ(log_field("Stage Left #2"), "Stage Left #2");
}

}  // namespace
}  // namespace engine::net
