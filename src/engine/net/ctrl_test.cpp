// The control thread's pass on scripted sockets and records with the time as a number: ports
// taken and retried, listing once a PTP leader is followed, routing-control requests handed to
// the owner, unknown messages, shut-down; then the real sockets in a private network.

#include "src/engine/net/ctrl.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "platform/ns/ns_testing.hpp"
#include "src/engine/net/testing/controller.hpp"
#include "src/engine/net/testing/ctrl.hpp"

namespace engine::net {
namespace {

constexpr std::uint64_t kS = 1'000'000'000;
using Bytes = std::vector<std::uint8_t>;

using test::create;
using test::FakePorts;
using test::rename;
using test::req;
using test::subscribe;

// Records that note what the daemon would hear: each added record, each TXT replaced (by the
// record's name) and each record withdrawn.
struct FakeRecords final : Records {
  struct Live final : LiveRecord {
    FakeRecords* of;
    std::string name;
    Live(FakeRecords* o, std::string n) : of(o), name(std::move(n)) {}
    ~Live() override { of->withdrawn.push_back(name); }
    std::int32_t poll() override { return 0; }  // confirmed at once
    aoip::dnssd::Result<void> update_txt(std::span<const std::string> txt) override {
      of->txt.emplace_back(name, std::vector<std::string>(txt.begin(), txt.end()));
      return {};
    }
  };
  std::vector<RecordSpec> added;
  std::vector<std::pair<std::string, std::vector<std::string>>> txt;
  std::vector<std::string> withdrawn;
  aoip::dnssd::Result<std::unique_ptr<LiveRecord>> add(const RecordSpec& s) override {
    added.push_back(s);
    return std::make_unique<Live>(this, s.name);
  }
};

struct Rig {
  proto::AoipConfig cfg;
  FakePorts ports;
  FakeRecords records;
  audio::NetCounts counts{0};
  std::vector<proto::Command> owner;
  std::vector<std::string> lines;
  std::unique_ptr<Ctrl> ctrl;

  Rig() {
    cfg.id = 3;
    cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
    cfg.native_tx = 2;
    cfg.native_rx = 4;
    cfg.native_subs = {{0, "Stage", "01"}, {2, "Stage", "02"}, {5, "Stage", "03"}};
  }
  std::shared_ptr<NativeQ> native = std::make_shared<NativeQ>(4, 48);
  void start(std::uint64_t now = 0) {
    ctrl = std::make_unique<Ctrl>(
        cfg, CtrlSetup{'b', 4, 2}, ports, records, counts,
        [this](proto::Command c) { owner.push_back(std::move(c)); },
        [this](bool warn, const std::string& l) { lines.push_back((warn ? "W " : "I ") + l); }, now,
        native);
  }
  int count(std::string_view part) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    }));
  }
};

TEST(Ctrl, PortTakenIsWarnedOnceAndRetriedEveryFiveSeconds) {
  Rig rig;
  const std::error_code in_use = std::make_error_code(std::errc::address_in_use);
  rig.ports.opens = {PortFailure{4440, in_use}, PortFailure{4440, in_use}};
  rig.start();
  struct Step {
    std::uint64_t at;
    int attempts;
    proto::NativeState status;
  };
  using S = proto::NativeState;
  for (const Step s :
       {Step{0, 1, S::PortTaken}, Step{4 * kS, 1, S::PortTaken}, Step{5 * kS, 2, S::PortTaken},
        Step{9 * kS, 2, S::PortTaken}, Step{10 * kS, 3, S::Off}}) {
    ASSERT_TRUE(rig.ctrl->pass(s.at, false, "Stage-Left"));
    EXPECT_EQ(rig.ports.attempts, s.attempts) << s.at;
    EXPECT_EQ(rig.ctrl->status(), s.status) << s.at;
    EXPECT_EQ(rig.counts.native.load(), static_cast<std::uint8_t>(s.status));
  }
  EXPECT_EQ(rig.count("port 4440 is taken"), 1);
  EXPECT_EQ(rig.count("I network audio: startup ms="), 3) << "at 0, 4 and 5 s; none after 6 s";
  EXPECT_EQ(
      rig.count("native requests open ports=[4455, 4440, 28800] mac=[2, 0, 0, 0, 0, 1] presence=b"),
      1);
  EXPECT_TRUE(rig.ports.presence);

  // Another failure is warned at every attempt.
  Rig other;
  other.ports.opens = {PortFailure{4455, std::make_error_code(std::errc::permission_denied)}};
  other.start();
  other.ctrl->pass(0, false, "x");
  EXPECT_EQ(other.count("W network audio: no native port 4455 on 198.18.0.2: Permission denied"),
            1);
  EXPECT_EQ(other.ctrl->status(), proto::NativeState::Off);
}

TEST(Ctrl, ListedOnlyWithAPtpLeaderThenShutDown) {
  Rig rig;
  rig.start();
  rig.counts.native_used_max_us = 300;
  rig.ctrl->pass(0, false, "Stage-Left");
  rig.ctrl->pass(kS, false, "Stage-Left");
  EXPECT_TRUE(rig.records.added.empty()) << "no PTP leader: nothing registered";
  EXPECT_TRUE(rig.ports.heartbeats.empty()) << "nor any heartbeat before the listing";
  EXPECT_EQ(rig.counts.native_used_max_us.load(), 300) << "the lateness window waits for one";
  rig.counts.ptp_leader = 0x0011223344556677;
  rig.counts.ptp_state = 1;
  rig.ctrl->pass(2 * kS, false, "Stage-Left");
  rig.ctrl->pass(2 * kS + 1, false, "Stage-Left");
  ASSERT_EQ(rig.records.added.size(), 5u) << "arc, dbc, cmc and a channel record per sent channel";
  EXPECT_EQ(rig.records.added[3].name, "01@Stage-Left");
  EXPECT_EQ(rig.ctrl->status(), proto::NativeState::Listed);
  EXPECT_EQ(rig.counts.native.load(), static_cast<std::uint8_t>(proto::NativeState::Listed));
  EXPECT_EQ(rig.ctrl->subscriptions().size(), 1u)
      << "configured subscriptions outside 1..native_rx dropped";

  // Heartbeats once a second once listed (mode b), three messages each: at 2, 3 and 4 s.
  for (std::uint64_t t = 3; t <= 4; ++t) rig.ctrl->pass(t * kS, false, "Stage-Left");
  EXPECT_EQ(rig.ports.heartbeats.size(), 9u);
  EXPECT_EQ(rig.counts.native_used_max_us.load(), 0) << "taken by the first heartbeat";

  EXPECT_FALSE(rig.ctrl->pass(5 * kS, true, "Stage-Left"));
  rig.ctrl->shut_down();
  EXPECT_EQ(rig.ctrl->status(), proto::NativeState::Off);
  EXPECT_FALSE(rig.ctrl->registrar().has_records());
  EXPECT_FALSE(rig.ports.open || rig.ports.presence);
}

TEST(Ctrl, RoutingControlRequests) {
  Rig rig;
  rig.counts.ptp_leader = 1;
  const std::uint64_t t = 100 * kS;
  rig.start(t);
  rig.ctrl->pass(t, false, "Stage-Left");
  rig.ctrl->pass(t + 1, false, "Stage-Left");
  auto& arc = rig.ports.inbox[kArcRequestPort];
  const Request from{{}, 0xC6120001, 50000};
  auto with = [&](Bytes b) {
    Request r = from;
    r.bytes = std::move(b);
    return r;
  };
  arc = {with(subscribe({{3, "01", "Stage"}})),
         with(subscribe({{1, "01", "Stage"}})),
         with(rename("Stage Left #2")),
         with(rename(std::string(70, 'x'))),
         with(req(0x2601, 120)),
         with({1, 2, 3})};
  rig.ctrl->serve(t + 2);
  // Subscriptions: the owner gets the whole list sorted by receive channel after each request.
  ASSERT_EQ(rig.owner.size(), 3u);
  const auto* subs = std::get_if<proto::cmd::SetNativeSubs>(&rig.owner[1]);
  ASSERT_NE(subs, nullptr);
  EXPECT_EQ(subs->id, 3u);
  ASSERT_EQ(subs->subs.size(), 3u);
  EXPECT_EQ(subs->subs[0].rx, 1);
  EXPECT_EQ(subs->subs[1].rx, 2);
  EXPECT_EQ(subs->subs[2].rx, 3);
  EXPECT_EQ(subs->subs[2].device, "Stage");
  // A rename goes to the owner as sent and is registered in its announced form at once.
  const auto* named = std::get_if<proto::cmd::SetNativeName>(&rig.owner[2]);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->name, "Stage Left #2");
  EXPECT_EQ(rig.count("W network audio: the controller's rename refused"), 1);
  // Replies from the same port: two subscriptions, the rename, the refused rename, the refused
  // flow creation; the short datagram is nobody's.
  ASSERT_EQ(rig.ports.replies.size(), 5u);
  EXPECT_EQ(rig.ports.replies[3].second.size(), 10u) << "a refusal";
  EXPECT_EQ(rig.ports.replies[4].second.size(), 10u) << "a flow that was not made is refused";
  EXPECT_EQ(rig.counts.native_other.load(), 1u);
  // The owner writes the announced form into the name cell.
  rig.ctrl->pass(t + 3, false, "Stage-Left--2");  // seen
  rig.ctrl->pass(t + 4, false, "Stage-Left--2");  // registered
  EXPECT_EQ(rig.ctrl->registrar().registered_name(), "Stage-Left--2") << "no 2 s wait";

  // Unknown messages on the flow port: counted each, warned once a minute.
  rig.ports.inbox[kFlowRequestPort] = {with({9, 9}), with({9, 9})};
  rig.ctrl->serve(t + 5);
  EXPECT_EQ(rig.counts.native_other.load(), 3u);
  EXPECT_EQ(rig.count("an unknown message"), 1) << "one warning for all ports per minute";
}

// Unknown datagrams on any request port: each counted, one warning a minute with the first
// 256 bytes in hex.
TEST(Ctrl, UnknownMessagesWarnedOnceAMinute) {
  Rig rig;
  rig.start();
  rig.ctrl->pass(0, false, "Stage-Left");
  Bytes long_one(300);
  for (std::size_t k = 0; k < long_one.size(); ++k) long_one[k] = static_cast<std::uint8_t>(k);
  std::string hex;
  for (std::size_t k = 0; k < 256; ++k) hex += fmt::format("{:02x}", k);
  struct Case {
    std::uint16_t port;
    Bytes bytes;
    int copies;
    std::uint64_t at;
    std::uint64_t counted;
    std::string warned;  // the newest line, when one is written
  };
  const std::string from = " from=198.18.0.1:50000 bytes=";
  for (const Case& c :
       {Case{kFlowRequestPort,
             {0xAB, 0x01, 0xFF},
             1,
             1,
             1,
             "W network audio: an unknown message port=4455" + from + "3 hex=ab01ff"},
        Case{kMonitorPort, {9, 9}, 29, 59 * kS, 30, ""},
        Case{kArcRequestPort, long_one, 1, 61 * kS, 31,
             "W network audio: an unknown message port=4440" + from + "300 hex=" + hex}}) {
    const std::size_t lines = rig.lines.size();
    for (int k = 0; k < c.copies; ++k)
      rig.ports.inbox[c.port].push_back(Request{c.bytes, 0xC6120001, 50000});
    rig.ctrl->serve(c.at);
    EXPECT_EQ(rig.counts.native_other.load(), c.counted) << c.port;
    if (c.warned.empty()) {
      EXPECT_EQ(rig.lines.size(), lines) << c.port;
    } else {
      ASSERT_EQ(rig.lines.size(), lines + 1) << c.port;
      EXPECT_EQ(rig.lines.back(), c.warned);
    }
  }
}

// Flow requests on 4455: a grant hands a flow to the pacer; at most 16 live flows; stops and
// slot changes only from the address their handle names; requests for another address and
// unservable ones get no answer; flows the pacer ends come back and are freed.
TEST(Ctrl, ServedFlows) {
  Rig rig;
  rig.cfg.native_tx = 8;
  rig.start();
  rig.ctrl->pass(0, false, "Stage-Left");
  auto& in = rig.ports.inbox[kFlowRequestPort];
  const std::uint32_t peer = 0xC6120007;  // 198.18.0.7
  auto request = [&](std::uint16_t port, std::vector<std::uint16_t> slots, std::string flow,
                     std::uint32_t to = 0xC6120007, std::uint32_t from = 0xC6120007) {
    Request r{aoip::native::request(1, "Far", slots, 16, flow, {to, port}), from, 9999};
    return r;
  };
  in = {request(7000, {3, 0, 0, 0}, "3")};
  rig.ctrl->serve(1);
  ASSERT_EQ(rig.ports.replies.size(), 1u);
  EXPECT_EQ(rig.ports.replies[0].second,
            aoip::native::grant(1, aoip::native::handle({peer, 7000})));
  NativeFlow* f = nullptr;
  ASSERT_TRUE(rig.native->flows.pop(f));
  EXPECT_EQ(f->slots, (std::array<std::uint16_t, 4>{3, 0, 0, 0}));
  EXPECT_EQ(f->packets.size(), 57u * 12) << "9 + 12 × 4 bytes, 12 packets per 48 frames";
  EXPECT_EQ(f->peer, peer);
  EXPECT_EQ(rig.counts.native_requests.load(), 1u);

  // Unservable: a channel past native_tx, a rate other than 48000 (edited into the message),
  // a request for another address.
  auto bad_rate = request(7001, {1, 0, 0, 0}, "1");
  bad_rate.bytes[14] = 0x00;
  in = {request(7001, {9, 0, 0, 0}, "9"), bad_rate, request(7002, {1, 0, 0, 0}, "1", 0xC6120008)};
  rig.ctrl->serve(2);
  EXPECT_EQ(rig.ports.replies.size(), 1u);
  EXPECT_EQ(rig.count("isn't served (rate, depth, channel or the flow cap) live=1"), 2);
  EXPECT_EQ(rig.count("a flow request for another address, not served"), 1);

  // The cap: 15 more are granted, the 17th is refused with live 16.
  for (std::uint16_t p = 7100; p < 7116; ++p) in.push_back(request(p, {1, 2, 0, 0}, "1"));
  rig.ctrl->serve(3);
  EXPECT_EQ(rig.ctrl->served().size(), 16u);
  EXPECT_EQ(rig.ports.replies.size(), 16u);
  EXPECT_EQ(rig.count("live=16"), 1);
  std::vector<NativeFlow*> queued;
  for (NativeFlow* g = nullptr; rig.native->flows.pop(g);) queued.push_back(g);
  EXPECT_EQ(queued.size(), 15u);

  // A stop from a mismatching address is ignored without an answer; from the receiver it is
  // answered and queued for the pacer.
  const std::uint32_t h = aoip::native::handle({peer, 7000});
  in = {Request{aoip::native::stop(5, h), 0xC6120107, 9999},
        Request{aoip::native::stop(6, h), peer, 9999}};
  rig.ctrl->serve(4);
  ASSERT_EQ(rig.ports.replies.size(), 17u);
  EXPECT_EQ(rig.ports.replies.back().second, aoip::native::ack(6, aoip::native::kStop));
  std::uint32_t stopped = 0;
  ASSERT_TRUE(rig.native->stops.pop(stopped));
  EXPECT_EQ(stopped, h);
  EXPECT_FALSE(rig.native->stops.pop(stopped));
  EXPECT_EQ(rig.ctrl->served().size(), 15u);

  // The pacer hands back the stopped flow and a silent one: both freed, the silent one forgotten.
  ASSERT_TRUE(rig.native->returned.push(f));
  ASSERT_TRUE(rig.native->returned.push(queued[0]));
  rig.ctrl->pass(5, false, "Stage-Left");
  EXPECT_EQ(rig.ctrl->served().size(), 14u);
  for (std::size_t k = 1; k < queued.size(); ++k) delete queued[k];
}

// A controller makes and deletes multicast flows (their sockets are real, so in a namespace of
// our own): the bundle goes to the pacer, the owner hears the running list, refusals change
// nothing, a deletion stops the flow's group.
TEST(Ctrl, MulticastFlowsMadeAndDeleted) {
  const auto result = platform::ns::testing::in_child([] {
    platform::ns::testing::Checks check;
    Rig rig;
    rig.cfg.iface = proto::Ipv4::of(127, 0, 0, 1);
    rig.cfg.native_tx = 8;
    rig.start(1234567);
    rig.ctrl->pass(1234567, false, "Stage");
    const Request from{{}, 0x7F000001, 50000};
    auto with = [&](Bytes b) {
      Request r = from;
      r.bytes = std::move(b);
      return r;
    };
    rig.ports.inbox[kArcRequestPort] = {with(create({3, 4}, 2)), with(create({1}, 2)),
                                        with(create({9}, 6)), with(create({1}, 40))};
    rig.ctrl->serve(1234568);
    Bundle* b = nullptr;
    check(rig.native->bundles.pop(b) && b->shape.channels == std::vector<std::uint16_t>{3, 4} &&
              b->shape.id == 2 && b->shape.port == 4321,
          "the bundle handed to the pacer");
    const std::uint32_t group = b ? b->shape.group : 0;
    delete b;
    check((group >> 16) == 0xEFFF && ((group >> 8) & 0xFF) >= 1 && ((group >> 8) & 0xFF) <= 254 &&
              (group & 0xFF) >= 1 && (group & 0xFF) <= 254,
          "a group in 239.255.1-254.1-254");
    check(rig.ports.replies.size() == 4 && rig.ports.replies[0].second.size() > 10 &&
              rig.ports.replies[1].second.size() == 10,
          "made: answered with the flow; refused: 10 bytes");
    check(rig.owner.size() == 1, "the owner hears the running flows once");
    if (!rig.owner.empty()) {
      const auto* f = std::get_if<proto::cmd::SetNativeFlows>(&rig.owner[0]);
      check(f && f->id == 3 && f->flows.size() == 1 && f->flows[0].id == 2, "SetNativeFlows");
    }
    for (const char* why : {"its id is taken", "a channel we don't have", "its id is out of range"})
      check(rig.count(std::string("the controller's multicast flow refused: ") + why) == 1, why);

    // Served flows take the smallest id that neither they nor a running multicast flow use.
    for (std::uint16_t port : {7000, 7001, 7002})
      rig.ports.inbox[kFlowRequestPort].push_back(
          Request{aoip::native::request(1, "Far", std::vector<std::uint16_t>{1, 0, 0, 0}, 16, "1",
                                        {0x7F000001, port}),
                  0x7F000001, 9999});
    rig.ctrl->serve(1234568);
    std::vector<std::uint16_t> ids;
    for (const auto& s : rig.ctrl->served()) ids.push_back(s.id);
    check(ids == std::vector<std::uint16_t>{1, 3, 4}, "served ids 1, 3 (past flow 2), 4");
    for (NativeFlow* g = nullptr; rig.native->flows.pop(g);) delete g;

    rig.ports.inbox[kArcRequestPort] = {with(test::remove(2, 2))};
    rig.ctrl->serve(1234569);
    std::pair<std::uint32_t, std::uint16_t> stop;
    check(rig.native->bundle_stops.pop(stop) && stop.first == group && stop.second == 4321,
          "the group stopped");
    check(rig.owner.size() == 2, "the owner hears the empty list");
    return check.failures;
  });
  if (!result) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*result, "");
}

// With the device listed, a controller's multicast flow changes only its own records: the
// flow's record is added, then withdrawn, and the TXT of the channels it carries is replaced;
// nothing else is listed again.
TEST(Ctrl, AMulticastChangeListsOnlyWhatChanged) {
  const auto result = platform::ns::testing::in_child([] {
    platform::ns::testing::Checks check;
    Rig rig;
    rig.cfg.iface = proto::Ipv4::of(127, 0, 0, 1);
    rig.cfg.native_tx = 4;
    rig.counts.ptp_leader = 1;
    rig.counts.ptp_state = 1;
    rig.start(kS);
    rig.ctrl->pass(kS, false, "Stage");
    rig.ctrl->pass(kS + 1, false, "Stage");
    check(rig.records.added.size() == 7 && rig.ctrl->status() == proto::NativeState::Listed,
          "listed: three device records and four channels");
    const Request from{{}, 0x7F000001, 50000};
    Request make = from;
    make.bytes = create({2, 3}, 5);
    rig.ports.inbox[kArcRequestPort] = {make};
    rig.ctrl->serve(kS + 2);
    check(rig.records.added.size() == 8 && rig.records.added.back().name == "5@Stage",
          "the flow's record added, nothing else");
    check(rig.records.withdrawn.empty(), "nothing withdrawn");
    check(rig.records.txt.size() == 2 && rig.records.txt[0].first == "02@Stage" &&
              rig.records.txt[1].first == "03@Stage",
          "the TXT of channels 2 and 3 replaced");
    Request drop = from;
    drop.bytes = test::remove(5, 5);
    rig.ports.inbox[kArcRequestPort] = {drop};
    rig.ctrl->serve(kS + 3);
    check(rig.records.withdrawn == std::vector<std::string>{"5@Stage"}, "only the flow withdrawn");
    check(rig.records.added.size() == 8 && rig.records.txt.size() == 4, "the channels told again");
    check(rig.ctrl->registrar().count() == 7 && rig.count("listed again") == 0,
          "the other records stay");
    Bundle* b = nullptr;
    while (rig.native->bundles.pop(b)) delete b;
    return check.failures;
  });
  if (!result) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*result, "");
}

// The real sockets, in a namespace of their own: a squatter on the routing-control port makes
// it PortTaken; once it leaves, the ports open and a routing-control query on the loopback
// port is answered.
TEST(Ctrl, RealPortsInAPrivateNetwork) {
  const auto result = platform::ns::testing::in_child([] {
    platform::ns::testing::Checks check;
    const auto iface = proto::Ipv4::of(127, 0, 0, 2);
    const int squat = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(4440);
    a.sin_addr.s_addr = htonl(0x7F000002);
    if (::bind(squat, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return std::string("squat");
    auto ports = udp_ctrl_ports(iface);
    auto failed = ports->open_requests();
    check(failed && failed->port == 4440 && failed->error == std::errc::address_in_use,
          "the squatter's port");
    check(!ports->requests_open(), "nothing open after a failure");
    ::close(squat);
    check(!ports->open_requests() && ports->requests_open() && ports->count() == 4,
          "three ports and loopback");
    check(ports->mac() == std::array<std::uint8_t, 6>{} && ports->netmask() == 0xFFFFFF00,
          "no interface entry for the address: no MAC, a /24 netmask");

    const int client = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in lo{};
    lo.sin_family = AF_INET;
    lo.sin_port = htons(4440);
    lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const Bytes q = req(0x1000);
    (void)::sendto(client, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&lo), sizeof lo);
    ports->wait(1'000'000'000);
    auto r = ports->recv(3);
    check(r && r->bytes == q && r->from == INADDR_LOOPBACK, "the query on loopback 4440");
    if (r) ports->reply(3, Bytes{1, 2, 3}, *r);
    std::uint8_t got[16];
    const ssize_t n = ::recv(client, got, sizeof got, 0);
    check(n == 3, "the reply came back");
    ::close(client);
    ports->close_requests();
    return check.failures;
  });
  if (!result) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*result, "");
}

// The thread body leaves the name cell to the owner: an accepted rename with no owner to store
// it leaves the cell, and so the records, on the old name.
TEST(Ctrl, ARenameReachesTheNameCellOnlyThroughTheOwner) {
  const auto result = platform::ns::testing::in_child([] {
    platform::ns::testing::Checks check;
    proto::AoipConfig cfg;
    cfg.id = 3;
    cfg.iface = proto::Ipv4::of(127, 0, 0, 2);
    cfg.native_tx = 2;
    audio::NetCounts counts{0};
    std::pair<std::mutex, std::string> name;
    name.second = "Stage-Left";
    std::atomic<std::uint8_t> stop{0}, stopped{0}, failed{0};
    std::thread t([&] {
      run_ctrl(cfg, CtrlSetup{'a', 4, 2}, stop, stopped, failed, counts, name, {},
               [](bool, const std::string&) {});
    });
    const int client = ::socket(AF_INET, SOCK_DGRAM, 0);
    timeval wait{0, 100'000};  // only how often a query is sent again while the ports open
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4440);
    to.sin_addr.s_addr = htonl(0x7F000002);
    const auto ask = [&](const Bytes& b) {
      (void)::sendto(client, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::uint8_t got[1500];
      return ::recv(client, got, sizeof got, 0) > 0;
    };
    bool open = false;
    for (int k = 0; k < 100 && !open; ++k) open = ask(req(0x1000));
    check(open, "the routing-control port answers");
    check(ask(rename("Stage Left #2")), "the rename answered");
    // The thread leaves its loop at the next pass, after whatever it does with the rename.
    stopped = 1;
    stop = 1;
    t.join();
    ::close(client);
    check(name.second == "Stage-Left", "the name cell kept: " + name.second);
    return check.failures;
  });
  if (!result) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*result, "");
}

}  // namespace
}  // namespace engine::net
