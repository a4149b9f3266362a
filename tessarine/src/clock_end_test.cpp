#include "tessarine/src/clock_end.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/ns/ns_testing.hpp"
#include "platform/rt/testing/slowdown.hpp"

namespace tessarine::clock_end {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

// The engine's side as a test drives it: a clock that moves when told, recorded events.
class FakeHost final : public Host {
 public:
  std::atomic<std::uint64_t> now{1000 * kSecond};
  std::atomic<bool> stop{false};
  std::atomic<int> stopped_calls{0};
  std::atomic<int> heartbeats{0};

  std::uint64_t now_ns() override { return now.load(); }
  bool promote(std::uint32_t) override { return false; }
  bool stopping() override { return stop.load(); }
  void heartbeat() override { ++heartbeats; }
  void stopped() override { ++stopped_calls; }
  void event(const ClockEvent& e) override {
    std::lock_guard l(mu_);
    events_.push_back(e);
  }
  template <class T>
  int count() {
    std::lock_guard l(mu_);
    int n = 0;
    for (auto& e : events_) n += std::holds_alternative<T>(e);
    return n;
  }
  template <class T>
  std::optional<T> last() {
    std::lock_guard l(mu_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (auto* v = std::get_if<T>(&*it)) return *v;
    }
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::vector<ClockEvent> events_;
};

// Waits for a condition the end's threads bring about: 400 looks, more under a sanitizer, whose
// slowdown beside a loaded machine's other tests took a ThreadSanitizer run past them.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 400 * rt::testing::kSanitizerSlowdown; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

// A peer on its own socket inside the test's namespace.
struct Peer {
  net::Socket s;
  net::Addr end;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(9000);
  explicit Peer(std::uint16_t end_port) : s(*net::open(0)), end{0x7F000001u, end_port} {
    (void)s.set_recv_timeout_us(20'000);
  }
  void send(const wire::Control& c) {
    std::vector<std::uint8_t> out;
    wire::encode(out, c);
    ASSERT_TRUE(s.send_to(out, end));
  }
  void send_audio(std::uint32_t id, std::uint64_t pos, std::uint8_t ch, std::vector<float> v,
                  std::uint16_t flags = 0) {
    std::vector<std::uint8_t> out;
    wire::AudioHeader h;
    h.stream = id;
    h.position = pos;
    h.channels = ch;
    h.frames = static_cast<std::uint16_t>(flags & wire::kFlagSilent ? 16 : v.size() / ch);
    h.flags = flags;
    wire::encode(out, h, v);
    ASSERT_TRUE(s.send_to(out, end));
  }
  // The next control datagram of type T, skipping everything else.
  template <class T>
  std::optional<T> wait_for(int tries = 100) {
    for (int i = 0; i < tries; ++i) {
      net::Addr from;
      auto n = s.recv_from(buf, from);
      if (!n) continue;
      auto d = wire::decode({buf.data(), *n});
      if (!d) continue;
      if (auto* c = std::get_if<wire::Control>(&*d)) {
        if (auto* t = std::get_if<T>(c)) return *t;
      }
    }
    return std::nullopt;
  }
  // Renews the held claim and waits for its Granted. The end's receive thread handles a peer's
  // datagrams in turn, so everything sent before is handled once this returns; polling the
  // ask slot instead would hold its lock against that thread, which answers an ask meeting it
  // busy and stores nothing.
  void settle(const wire::Claim& held) {
    send(held);
    ASSERT_TRUE(wait_for<wire::Granted>());
  }
  std::optional<wire::Tick> wait_tick() {
    for (int i = 0; i < 100; ++i) {
      net::Addr from;
      auto n = s.recv_from(buf, from);
      if (!n) continue;
      auto d = wire::decode({buf.data(), *n});
      if (d && std::holds_alternative<wire::Tick>(*d)) return std::get<wire::Tick>(*d);
    }
    return std::nullopt;
  }
};

wire::Claim claim(std::uint32_t id, const char* name, std::uint16_t reply_port = 0) {
  return {id, 1, 0, wire::Name::from_text(name), std::uint8_t(reply_port ? 3 : 0), reply_port};
}

class ClockEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::ns::testing::private_net()) GTEST_SKIP() << "no private network namespace";
    host = std::make_shared<FakeHost>();
    counted = std::make_shared<Counted>(2, 8192);
    counted->with_out(2, 8192);
  }
  void TearDown() override {
    if (end.dev) end.stop_and_join();
  }
  void open_end(Config c) {
    auto e = open(std::move(c), counted, host);
    ASSERT_TRUE(e) << e.error();
    end = std::move(*e);
  }
  static Config config() {
    Config c;
    c.label = "link:7";
    c.name = "Desk";
    c.network = "lo";
    c.link_id = 7;
    c.machine = 0x55;
    c.control_port = 4321;
    c.beacon_ports = {};
    return c;
  }

  std::shared_ptr<FakeHost> host;
  std::shared_ptr<Counted> counted;
  End end;
};

TEST_F(ClockEnd, ClaimsAreGrantedRefusedTakenOverAndReleased) {
  open_end(config());
  Peer a(end.dev->port);
  a.send(claim(11, "Vantorell", 9000));
  auto g = a.wait_for<wire::Granted>();
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (wire::Granted{11, 48000, 2, 2, 1024, 4321}));
  ASSERT_TRUE(eventually([&] { return host->count<ev::Claimed>() == 1; }));
  EXPECT_EQ(end.dev->status.peer.get().name, "Vantorell");
  EXPECT_TRUE(end.dev->status.connected.load());
  {
    std::lock_guard l(end.dev->reply_mu);
    ASSERT_TRUE(end.dev->reply);
    EXPECT_EQ(end.dev->reply->second.port, 9000);
  }

  // Another peer, another name: held.
  Peer b(end.dev->port);
  b.send(claim(12, "Quellmarine"));
  auto r = b.wait_for<wire::Refusal>();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reason, 1);

  // The same peer restarted (same address, same name, new id): refused before 1 s, taken over
  // after.
  Peer a2(end.dev->port);
  a2.send(claim(13, "Vantorell"));
  ASSERT_TRUE(a2.wait_for<wire::Refusal>());
  host->now += kSecond;
  a2.send(claim(13, "Vantorell"));
  ASSERT_TRUE(a2.wait_for<wire::Granted>());
  EXPECT_FALSE(end.dev->status.connected.load());

  // A release from the old holder does nothing; from the holder it frees the end.
  a.send(wire::Release{11});
  a2.send(wire::Release{13});
  ASSERT_TRUE(eventually([&] { return host->count<ev::Released>() == 1; }));
  EXPECT_FALSE(end.dev->holder());
  EXPECT_EQ(end.dev->status.peer.get().address, "");
}

// A closing end releases its holder and answers nothing more: a claim renewed after the
// Release would leave the peer holding an end that is gone.
TEST_F(ClockEnd, AClosingEndGrantsNothingAfterItsRelease) {
  open_end(config());
  Peer a(end.dev->port);
  a.send(claim(5, "Vantorell"));
  ASSERT_TRUE(a.wait_for<wire::Granted>());
  end.dev->stop = true;
  ASSERT_TRUE(a.wait_for<wire::Release>());
  a.send(claim(5, "Vantorell"));
  EXPECT_FALSE(a.wait_for<wire::Granted>(15));
}

TEST_F(ClockEnd, AudioLandsCleanedAndMarksOnlyReachablePositions) {
  open_end(config());
  Peer a(end.dev->port);
  a.send(claim(5, "Vantorell"));
  ASSERT_TRUE(a.wait_for<wire::Granted>());

  // Wholly ahead of the window: nothing marked.
  a.send_audio(5, 1'000'000, 2, {1, 2});
  ASSERT_TRUE(eventually([&] { return end.dev->ahead.load() == 1; }));
  EXPECT_EQ(counted->first[0].load(), kNoMark);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  a.send_audio(5, 100, 2, {1, nan, 3, -std::numeric_limits<float>::infinity()});
  a.send_audio(5, 102, 3, {1, 2, 3});  // 3 channels into a 2-channel ring: ignored
  Peer other(end.dev->port);
  other.send_audio(5, 104, 2, {9, 9});  // not the holder: ignored
  a.send_audio(5, 106, 2, {}, wire::kFlagSilent);
  ASSERT_TRUE(eventually([&] { return end.dev->landed.load() == 18; }));
  float f[2];
  ASSERT_TRUE(counted->rx().read_frame(100, f));
  EXPECT_EQ(f[1], 0.0f);
  ASSERT_TRUE(counted->rx().read_frame(101, f));
  EXPECT_EQ(f[0], 3.0f);
  EXPECT_EQ(f[1], 0.0f);
  EXPECT_FALSE(counted->rx().holds(102));
  EXPECT_FALSE(counted->rx().holds(104));
  EXPECT_TRUE(counted->rx().holds(121));
  EXPECT_EQ(end.dev->nonfinite.load(), 2u);
  EXPECT_EQ(counted->first[0].load(), 100);
  EXPECT_EQ(counted->first[1].load(), 100);
}

TEST_F(ClockEnd, AsksAreFilteredAnsweredAndReportedWithTicks) {
  open_end(config());
  Peer a(end.dev->port);
  a.send(claim(5, "Vantorell"));
  ASSERT_TRUE(a.wait_for<wire::Granted>());
  counted->publish({512, host->now.load(), 256});

  a.send(wire::Ask{5, 1, 7, 0, 0});  // below ask_min
  std::optional<wire::Report> rep;
  ASSERT_TRUE(eventually([&] {
    rep = a.wait_for<wire::Report>(1);
    return rep && rep->code == kOutOfRange;
  }));
  EXPECT_EQ(rep->ask_seq, 1u);
  EXPECT_EQ(rep->leeway, 4800u);

  a.send(wire::Ask{5, 1, 960, 0, 0});  // the same sequence again: ignored
  a.send(wire::Ask{5, 2, 960, 0, 0});
  a.settle(claim(5, "Vantorell"));
  const std::optional<settings::Ask> ask = end.dev->status.take_ask();
  ASSERT_TRUE(ask);
  EXPECT_EQ(*ask, (settings::Ask{2, 960, 0, false}));

  // The engine answers with a 24-bit value; the Report carries it.
  end.dev->status.answer_ask(3, 2, 0xABCDEF);
  ASSERT_TRUE(eventually([&] {
    rep = a.wait_for<wire::Report>(1);
    return rep && rep->code == 3;
  }));
  EXPECT_EQ(rep->answer_low, 0xABCDEFu);

  counted->publish({1000, host->now.load(), 256});  // the next tick stands at 768
  auto t = a.wait_tick();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->header.position, 768u);
  EXPECT_EQ(t->header.stream, 5u);
  EXPECT_EQ(t->header.position % 256, 0u);
  EXPECT_EQ(t->header.word28 >> 32, 4800u);
}

// An ask the filter accepted but the engine's side holds the ask lock: answered busy (4) at
// once rather than dropped, so the peer is not left waiting; it is not stored, and the next
// ask after the lock is free is.
TEST_F(ClockEnd, AnAcceptedAskMeetingABusyLockIsAnsweredBusy) {
  open_end(config());
  Peer a(end.dev->port);
  a.send(claim(5, "Vantorell"));
  ASSERT_TRUE(a.wait_for<wire::Granted>());
  std::optional<wire::Report> rep;
  {
    std::lock_guard held(end.dev->status.ask.mutex());
    a.send(wire::Ask{5, 1, 960, 0, 0});
    ASSERT_TRUE(eventually([&] {
      rep = a.wait_for<wire::Report>(1);
      return rep && rep->ask_seq == 1;
    }));
  }
  EXPECT_EQ(rep->code, kBusy);
  EXPECT_EQ(rep->leeway, 4800u);
  EXPECT_FALSE(end.dev->status.take_ask());

  a.send(wire::Ask{5, 2, 960, 0, 0});
  a.settle(claim(5, "Vantorell"));
  const std::optional<settings::Ask> ask = end.dev->status.take_ask();
  ASSERT_TRUE(ask);
  EXPECT_EQ(*ask, (settings::Ask{2, 960, 0, false}));
}

TEST_F(ClockEnd, ClaimsExpireAndALongBlockReleasesTheHolder) {
  open_end(config());
  Peer a(end.dev->port);
  a.send(claim(5, "Vantorell"));
  ASSERT_TRUE(a.wait_for<wire::Granted>());
  host->now += 10 * kSecond;
  ASSERT_TRUE(eventually([&] { return host->count<ev::ClaimTimedOut>() == 1; }));

  a.send(claim(6, "Vantorell"));
  ASSERT_TRUE(a.wait_for<wire::Granted>());
  counted->publish({0, host->now.load(), 2048});
  ASSERT_TRUE(a.wait_for<wire::Release>());
  ASSERT_TRUE(eventually([&] { return host->count<ev::Refused>() == 1; }));
  EXPECT_EQ(host->last<ev::Refused>()->block, 2048u);
  a.send(claim(7, "Vantorell"));
  auto r = a.wait_for<wire::Refusal>();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reason, 3);
}

TEST_F(ClockEnd, StoppingSendsReleaseAndCallsStopped) {
  open_end(config());
  Peer a(end.dev->port);
  a.send(claim(5, "Vantorell"));
  ASSERT_TRUE(a.wait_for<wire::Granted>());
  host->stop = true;
  end.stop_and_join();
  EXPECT_TRUE(a.wait_for<wire::Release>());
  EXPECT_EQ(host->stopped_calls.load(), 1);
}

TEST_F(ClockEnd, AThreadThatCannotStartLeavesNothingRunning) {
  fail_thread_start_for_test(3);
  auto e = open(config(), counted, host);
  fail_thread_start_for_test(0);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().rfind("Tessarine thread: ", 0), 0u) << e.error();
  // The two started threads were joined: the tick thread said so.
  EXPECT_EQ(host->stopped_calls.load(), 1);
}

TEST_F(ClockEnd, BeaconsAnnounceTheEndOnLoopbackOnly) {
  net::Socket listener = *net::open(0);
  (void)listener.set_recv_timeout_us(20'000);
  Config c = config();
  c.beacon_ports = {*listener.local_port()};
  open_end(c);
  std::vector<std::uint8_t> buf(200);
  std::optional<wire::Beacon> b;
  for (int i = 0; i < 200 && !b; ++i) {
    net::Addr from;
    auto n = listener.recv_from(buf, from);
    if (!n) continue;
    auto d = wire::decode({buf.data(), *n});
    if (d) b = std::get<wire::Beacon>(std::get<wire::Control>(*d));
  }
  ASSERT_TRUE(b);
  EXPECT_EQ(b->identity, wire::Identity::make({'T', 'S', 'Q', 'E'}, 7, 0x55));
  EXPECT_EQ(b->port, end.dev->port);
  EXPECT_EQ(b->name.as_str(), "Desk");
  EXPECT_EQ(b->role, 2);
  ASSERT_TRUE(eventually([&] { return host->count<ev::BeaconTargets>() == 1; }));
  EXPECT_EQ(host->last<ev::BeaconTargets>()->targets, std::vector<std::uint32_t>{0x7F000001u});
}

TEST_F(ClockEnd, OwnAsksAreAppliedOnceASecondAndStatsComeEveryTenSeconds) {
  Config c = config();
  c.own_asks = true;
  open_end(c);
  Peer a(end.dev->port);
  a.send(claim(5, "Vantorell"));
  ASSERT_TRUE(a.wait_for<wire::Granted>());
  a.send(wire::Ask{5, 1, 960, 0, 0});
  ASSERT_TRUE(eventually([&] { return host->count<ev::LeewaySet>() == 1; }));
  EXPECT_EQ(end.dev->status.leeway.load(), 960u);
  EXPECT_EQ(counted->margin.load(), 240u);
  host->now += 700 * kMs;
  a.send(wire::Ask{5, 2, 1920, 0, 0});
  std::optional<wire::Report> rep;
  ASSERT_TRUE(eventually([&] {
    rep = a.wait_for<wire::Report>(1);
    return rep && rep->ask_seq == 2;
  }));
  EXPECT_EQ(rep->code, kBusy);
  EXPECT_EQ(rep->leeway, 960u);
  EXPECT_TRUE(rep->flags & wire::kReportSelfApplied);

  a.send_audio(5, 0, 2, {1, 2});
  ASSERT_TRUE(eventually([&] { return end.dev->landed.load() == 1; }));
  host->now += 10 * kSecond;
  ASSERT_TRUE(eventually([&] { return host->count<Stats>() >= 1; }));
  auto st = host->last<Stats>();
  EXPECT_EQ(st->packets, 1u);
  EXPECT_EQ(st->claims, 1u);
  EXPECT_EQ(st->claimed, end.dev->status.peer.get().address);
}

TEST_F(ClockEnd, AnAutoLinkGrowsWhenTheEngineStarves) {
  Config c = config();
  c.auto_max = 24000;
  open_end(c);
  Peer a(end.dev->port);
  a.send(claim(5, "Vantorell"));
  ASSERT_TRUE(a.wait_for<wire::Granted>());
  // Packets every 30 ms of host time for ten seconds, the engine starving meanwhile.
  counted->starved += 3;
  for (std::uint64_t i = 0; i < 340 && host->count<ev::LeewayGrew>() == 0; ++i) {
    a.send_audio(5, i, 2, {1, 2});
    // The ring, not the counters: the ten-second window swaps those to zero.
    ASSERT_TRUE(eventually([&] { return counted->rx().holds(i); })) << i;
    host->now += 30 * kMs;
  }
  ASSERT_TRUE(eventually([&] { return host->count<ev::LeewayGrew>() == 1; }))
      << host->count<Stats>() << " " << end.dev->status.leeway.load() << " "
      << (host->last<Stats>() ? host->last<Stats>()->gap_max_ms : 99);
  EXPECT_GE(end.dev->status.leeway.load(), 6240u);
  EXPECT_EQ(counted->leeway.load(), end.dev->status.leeway.load());
}

TEST_F(ClockEnd, AnOutageIsCountedOnceAndItsSilenceIsNoHoles) {
  open_end(config());
  Peer a(end.dev->port);
  a.send(claim(5, "Vantorell"));
  ASSERT_TRUE(a.wait_for<wire::Granted>());
  for (std::uint64_t p = 0; p < 48; ++p) a.send_audio(5, p * 2, 2, {1, 2, 3, 4});
  ASSERT_TRUE(eventually([&] { return end.dev->first_count.load() == 48; }));
  ASSERT_TRUE(eventually([&] { return host->count<ev::FirstPackets>() == 1; }));
  EXPECT_EQ(host->last<ev::FirstPackets>()->packets[47].offset, 94u);
  counted->holes = 10;  // the engine counted these while the stream ran
  ASSERT_TRUE(eventually([&] { return end.dev->status.holes.load() == 10; }));
  a.send_audio(5, 96, 2, {1, 2, 3, 4});  // still heard after them
  ASSERT_TRUE(eventually([&] { return end.dev->heard_top.load() == 98; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a tick pass sees it
  counted->holes = 10 + 24000;  // then the peer went quiet for half a second
  counted->rx().set_read(98 + 24000);
  counted->rx_position = 98 + 24000;
  ASSERT_TRUE(eventually([&] { return end.dev->outages.load() == 1; }));
  EXPECT_EQ(counted->holes.load(), 10u);
  EXPECT_EQ(counted->first[1].load(), kNoMark);
  a.send_audio(5, 30000, 2, {1, 2});
  ASSERT_TRUE(eventually([&] { return counted->first[1].load() == 30000; }));
  EXPECT_EQ(end.dev->outages.load(), 1u);
}

TEST(Status, PeerNamesAndDropoutsOfTheLastHour) {
  Status s;
  s.set_peer("", "1.2.3.4:5");
  EXPECT_EQ(s.peer.get().name, "Unnamed");
  s.set_peer("\nX\x7f", "1.2.3.4:5");
  EXPECT_EQ(s.peer.get().name, "X");
  const std::uint64_t now = 10'000 * kSecond;
  s.add_dropout(now - 3600 * kSecond, 50);
  s.add_dropout(now - 3600 * kSecond - kMs, 90);
  s.add_dropout(now - 10 * kSecond, 20);
  EXPECT_EQ(s.last_hour(now), (std::pair<std::uint32_t, std::uint64_t>{2, 50}));
}

TEST(Nonce, SipHashMatchesItsReferenceVector) {
  // The reference SipHash-1-3 of the empty input under zero keys.
  EXPECT_EQ(siphash13(0, 0, {}), 0xd1fba762150c532cull);
  const std::uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(siphash13(1, 2, hello), 0xe6454d2fb3f56d47ull);
  EXPECT_NE(nonce(), nonce());
}

}  // namespace
}  // namespace tessarine::clock_end
