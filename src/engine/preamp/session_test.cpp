/*
 * Drives the preamp session from outside: messages go in through `take`, a fake console answers
 * over a socket pair, and the outcome is read from the requests the fake received, the captured
 * log and the session's public fields. Time comes from a manual clock, so a test advances by
 * passes and nothing happens between them. Most tests build a `Rig`, queue stored values or wants,
 * run passes until the tree is read, then change a node on the fake and run more passes. The tests
 * of back-off, messages, gain warnings and the lookup tables do without the fake and set up a
 * session, tree or link by hand.
 */
#include "src/engine/preamp/session.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <sstream>

#include "src/engine/preamp/testing/fake_console.hpp"
#include "src/engine/preamp/testing/logs.hpp"

namespace engine::preamp {
namespace {

using testing::Logs;

using std::chrono::milliseconds;
using std::chrono::seconds;

// `channel` is the mixer's and counts from 0, `card_channel` is the card's and counts from 1:
// `want(0, 1)` is mixer channel 0 fed by card channel 1. All wants share one serial and device, so
// the channel alone tells their port keys apart.
proto::PreampWant want(std::uint16_t channel, std::uint16_t card_channel, bool writes = true, bool lock = false) {
  proto::PreampWant w;
  w.serial = "S1";
  w.port = {"aoip:7", channel, proto::Width::Mono};
  w.feed = card_channel;
  w.alias = 3;
  w.card = proto::Card::Mod;
  w.writes = writes;
  w.lock = lock;
  return w;
}

// Each tuple is mixer channel, gain, 48 V. An empty optional means nothing is stored for that
// parameter, so a recall leaves it alone.
SavedList saved(std::initializer_list<std::tuple<std::uint16_t, std::optional<float>, std::optional<bool>>> l) {
  SavedList out;
  for (const auto& [ch, g, p] : l) out.push_back({{"aoip:7", ch, proto::Width::Mono}, {g, p, std::nullopt}});
  return out;
}

// A console with two LCL inputs and one A input on card channels 1-3, a session connected to
// it over a socket pair, the test's clock.
struct Rig {
  // The session keeps a reference to this clock, so the clock is declared first: it is built
  // before the session and outlives it. It starts at 1000 s, in nanoseconds.
  rt::ManualClock clock{1'000'000'000'000};
  std::optional<fake::Console> desk;
  Console console{"S1", clock};
  int console_fd = -1;

  Rig() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    console_fd = fds[1];
    desk.emplace(fds[1]);
    desk->add("/$syscfg/tcplock", 4, std::int32_t{0}, 0, 1);
    route(1, "LCL", 1);
    route(2, "LCL", 2);
    route(3, "A", 4);
    input("LCL", 1, 30.0f, "Kick", -2.5f, 45.0f, 20);
    input("LCL", 2, 20.0f, "", -2.5f, 45.0f, 20);
    input("A", 4, 10.0f, "Vox", -3.0f, 45.5f, 98);
    input("USB", 1, 0.0f, "", -3.0f, 45.5f, 98);
    // The link takes the first descriptor and the fake the second; the destructor closes only the
    // fake's by hand.
    auto l = Link::adopt(fds[0], console.now());
    EXPECT_TRUE(l);
    console.link.emplace(std::move(*l));
    timeval tv{0, 1000};  // tests read what the fake already wrote; no need to wait 50 ms
    ::setsockopt(console.link->fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Replaces the session's wants with three writable, unlocked ones. Tests that need a lock send
    // their own list over this one.
    console.take(to_console::Wants{{want(0, 1), want(1, 2), want(2, 3)}});
  }
  ~Rig() {
    console.link.reset();
    ::close(console_fd);
  }
  // Makes console input `group` `ch` the source of card channel `n`. This pair of nodes is what
  // `feed_of` reads to find a want's preamp.
  void route(std::uint16_t n, const std::string& group, std::int32_t ch) {
    const auto base = "/io/out/MOD/" + std::to_string(n);
    desk->add(base + "/grp", 7, group);
    desk->add(base + "/in", 4, ch, 0, 64);
  }
  // `steps` counts grid points, both ends included, so the step is (max - min) / (steps - 1): LCL
  // has 47.5 / 19 = 2.5 dB, A has 48.5 / 97 = 0.5 dB.
  void input(const std::string& group, int ch, float gain, const std::string& name, float min, float max, int steps) {
    const auto base = "/io/in/" + group + "/" + std::to_string(ch);
    desk->add(base + "/g", 1, gain, min, max, steps);
    desk->add(base + "/vph", 4, std::int32_t{0}, 0, 1);
    desk->add(base + "/mute", 4, std::int32_t{0}, 0, 1);
    desk->add(base + "/pol", 4, std::int32_t{0}, 0, 1);
    desk->add(base + "/name", 7, name);
  }
  // One pass as the console thread makes it: the fake answers, time moves, the session ticks
  // and publishes its entries.
  void pass(milliseconds step = milliseconds(60)) {
    // The fake answers before the session ticks, so a request sent in one pass is answered in the
    // next. A write and its read-back therefore need several passes, which is why tests loop.
    // Entries are rebuilt only while the link is up; after a close `preamps` keeps the last ones.
    desk->serve();
    clock.advance(std::chrono::nanoseconds(step).count());
    console.tick();
    if (console.link) console.preamps = console.entries(&*console.link);
  }
  // The default limit is 400 passes of 60 ms, 24 s on the test's clock. The assertion returns from
  // this helper alone: the calling test is marked failed but runs on.
  void until(const std::function<bool()>& done, int limit = 400) {
    for (int i = 0; i < limit && !done(); ++i) pass();
    ASSERT_TRUE(done());
  }
  void read_all() {
    until([this] { return console.link && console.link->all_read; });
  }
  // Collects the values written to one node since the rig was built, in order of arrival. Integers
  // become floats so that switches compare in the same list type: 48 V on reads as 1.0.
  std::vector<float> sets_to(const std::string& path) {
    std::vector<float> out;
    for (const auto& r : desk->requests)
      if (r.kind == fake::Request::Set && r.hash == desk->at(path).hash) {
        if (const auto* f = std::get_if<float>(&*r.value)) out.push_back(*f);
        if (const auto* i = std::get_if<std::int32_t>(&*r.value)) out.push_back(static_cast<float>(*i));
      }
    return out;
  }
};

TEST(PreampSession, ReadsTheTreeFolderByFolderAndPublishes) {
  Logs logs;
  Rig rig;
  // With nothing known, the first tick asks the root's definitions, and the keep-alive poll
  // goes out since no folder is known to poll.
  rig.desk->serve();
  rig.clock.advance(60'000'000);
  EXPECT_TRUE(rig.console.tick());
  rig.desk->serve();
  ASSERT_EQ(rig.desk->requests.size(), 3u);  // with the selection sent at connecting
  const auto kinds = [&](fake::Request::Kind k) {
    return std::count_if(rig.desk->requests.begin(), rig.desk->requests.end(),
                         [k](const fake::Request& r) { return r.kind == k; });
  };
  EXPECT_EQ(kinds(fake::Request::RootDefinitions), 1);
  // One selection was sent at connecting, the other is the keep-alive; with the root request they
  // make the three above.
  EXPECT_EQ(kinds(fake::Request::Select), 2);
  rig.read_all();
  EXPECT_EQ(logs.count("preamp: S1: everything wanted read in "), 1);
  const auto& e = rig.console.preamps;
  ASSERT_EQ(e.size(), 3u);
  EXPECT_TRUE(e[0].online);
  EXPECT_EQ(e[0].source, "LCL 1 · Kick");
  ASSERT_TRUE(e[0].amp);
  EXPECT_EQ(e[0].amp->gain_db, 30.0f);
  EXPECT_EQ(e[0].amp->range, (std::array<float, 3>{-2.5f, 45.0f, 2.5f}));
  EXPECT_EQ(e[1].source, "LCL 2");
  EXPECT_EQ(e[2].source, "A 4 · Vox");
  EXPECT_FALSE(e[0].locked);
  // Once everything is read, a tick sends nothing but the poll every 2 s.
  const auto before = rig.desk->requests.size();
  // With a poll every 2 s, a 3.6 s window holds one or two of them, depending on when the last one
  // before it went out. Hence the bounds below instead of an exact count.
  for (int i = 0; i < 60; ++i) rig.pass();  // 3.6 s
  rig.desk->serve();
  std::size_t reads = 0;
  for (auto i = before; i < rig.desk->requests.size(); ++i) {
    EXPECT_EQ(rig.desk->requests[i].kind, fake::Request::Data);
    ++reads;
  }
  EXPECT_GE(reads, 1u);
  EXPECT_LE(reads, 2u);
}

TEST(PreampSession, RecallsStoredValuesOnTheConsolesGrid) {
  struct Case {
    const char* what;
    SavedList saved;
    std::vector<float> lcl1_gain_sets;
    std::vector<float> lcl1_vph_sets;
    std::string notice;
  };
  // The LCL grid runs -2.5, 0, 2.5 and so on. 30.2 is nearest to 30, which the input already
  // reads. 31.3 lies 13.52 steps above the bottom, so it rounds to step 14, 32.5. In the last case
  // the second gain goes to LCL 2: the notice counts it, the LCL 1 list does not.
  const std::vector<Case> cases = {
      {"30.2 on a 2.5 dB grid reading 30 is no write", saved({{0, 30.2f, std::nullopt}}), {}, {}, ""},
      {"31.3 goes out as 32.5, written and snapped", saved({{0, 31.3f, std::nullopt}}), {32.5f}, {},
       "1 gain written; 1 gain snapped by the console"},
      {"two gains and one switch-on", saved({{0, 35.0f, true}, {1, 25.0f, std::nullopt}}), {35.0f}, {1.0f},
       "2 gains written, 48V on for 1 input"},
  };
  for (const auto& c : cases) {
    Logs logs;
    Rig rig;
    // Stored values arrive before anything is read, so the recall has to stay pending until the
    // nodes it compares with are known.
    rig.console.take(to_console::Saved{c.saved, 1});
    rig.read_all();
    for (int i = 0; i < 20; ++i) rig.pass();
    EXPECT_EQ(rig.sets_to("/io/in/LCL/1/g"), c.lcl1_gain_sets) << c.what;
    EXPECT_EQ(rig.sets_to("/io/in/LCL/1/vph"), c.lcl1_vph_sets) << c.what;
    EXPECT_EQ(rig.console.notice.value_or(""), c.notice) << c.what;
    EXPECT_TRUE(rig.console.recall_pending.empty()) << c.what;
    // No landing left means each write was read back and settled, not merely sent.
    EXPECT_TRUE(rig.console.link->landings.empty()) << c.what;
  }
}

TEST(PreampSession, GivesUpOnAValueTheConsoleKeeps) {
  Logs logs;
  Rig rig;
  // Returning no value makes the fake keep what it has, so the gain still reads 30 after each
  // write of 40.
  rig.desk->on_set = [](const fake::Node&, const fake::Val&) { return std::nullopt; };  // refuses
  rig.console.take(to_console::Saved{saved({{0, 40.0f, std::nullopt}}), 1});
  rig.read_all();
  for (int i = 0; i < 60; ++i) rig.pass();
  EXPECT_EQ(rig.sets_to("/io/in/LCL/1/g").size(), 3u);
  EXPECT_EQ(logs.count("preamp: S1: LCL 1 gain not taken after 3 tries: the console's kept"), 1);
  ASSERT_EQ(rig.console.gave_up.size(), 1u);
  // `gave_up` holds mixer ports, so this is mixer channel 0, while the log and notice name the
  // console input, LCL 1.
  EXPECT_EQ(rig.console.gave_up[0].channel, 0);
  // Never read back, never counted as written.
  EXPECT_EQ(rig.console.notice.value_or(""), "LCL 1 gain not taken by the console");
  EXPECT_EQ(logs.count("preamp: S1: LCL 1 g written 40, reads Some(30)"), 3);
}

TEST(PreampSession, RemoteLockRefusesWritesAndMarksEntries) {
  Logs logs;
  Rig rig;
  rig.desk->at("/$syscfg/tcplock").value = std::int32_t{1};
  rig.console.take(to_console::Saved{saved({{0, 40.0f, std::nullopt}}), 1});
  rig.read_all();
  // A direct write under Remote Lock is dropped with one log line, whereas the recall queued above
  // is held and goes out after unlocking.
  rig.console.take(to_console::Write{"LCL", 2, Phantom{true}});
  for (int i = 0; i < 10; ++i) rig.pass();
  EXPECT_TRUE(rig.sets_to("/io/in/LCL/1/g").empty());
  EXPECT_EQ(logs.count("preamp: S1: LCL 2 vph not written: Remote Lock is on"), 1);
  EXPECT_TRUE(rig.console.preamps[0].locked);
  // Unlocked: the recall goes out.
  rig.desk->push("/$syscfg/tcplock", std::int32_t{0});
  for (int i = 0; i < 10; ++i) rig.pass();
  EXPECT_EQ(rig.sets_to("/io/in/LCL/1/g"), std::vector<float>{40.0f});
}

TEST(PreampSession, WritesNeedAControlLink) {
  Logs logs;
  Rig rig;
  rig.read_all();
  // USB 1 exists on the fake, but no card channel is routed from it. Existing is not enough: a
  // writable want must be fed from the input.
  rig.console.take(to_console::Write{"USB", 1, Phantom{true}});
  rig.console.take(to_console::Write{"A", 5, Gain{10}});  // no writable want is fed from it
  rig.console.take(to_console::Write{"LCL", 1, Gain{31.3f}});
  for (int i = 0; i < 5; ++i) rig.pass();
  EXPECT_EQ(logs.count("preamp: S1: USB 1 vph not written: no Control link on it"), 1);
  EXPECT_EQ(logs.count("preamp: S1: A 5 g not written: no Control link on it"), 1);
  EXPECT_EQ(rig.sets_to("/io/in/LCL/1/g"), std::vector<float>{32.5f});
  EXPECT_EQ(logs.count("preamp: S1: LCL 1 g 32.5"), 1);
  // The confirmed value becomes the stored value the session keeps.
  EXPECT_TRUE(rig.console.link->landings.empty());
  // What is kept is the value on the console's grid, 32.5, not the 31.3 that was asked for.
  EXPECT_EQ(rig.console.landed.at({"LCL", 1, "g"}), 32.5f);
}

TEST(PreampSession, LandingsConfirmWithinAHundredth) {
  struct Case {
    float read_back;
    bool confirmed;
  };
  // Against the 32.5 written, the read-backs are off by 0.005, 0.1 and 0.02; only the first is
  // within 0.01.
  for (const auto& c : std::vector<Case>{{32.495f, true}, {32.4f, false}, {32.52f, false}}) {
    Logs logs;
    Rig rig;
    rig.read_all();
    // The fake stores this value whatever is written, standing in for a console that rounds in its
    // own way.
    rig.desk->on_set = [&c](const fake::Node&, const fake::Val&) { return fake::Val{c.read_back}; };
    rig.console.take(to_console::Write{"LCL", 1, Gain{32.5f}});
    for (int i = 0; i < 8; ++i) rig.pass();
    EXPECT_EQ(logs.count("preamp: S1: LCL 1 g written 32.5, reads Some("), c.confirmed ? 0 : 1) << c.read_back;
    EXPECT_EQ(rig.console.landed.contains({"LCL", 1, "g"}), c.confirmed) << c.read_back;
  }
}

TEST(PreampSession, UnmutesAndClearsPolarityOnFedInputs) {
  Logs logs;
  Rig rig;
  // Set before the tree is read, so the session meets these values on its first read instead of as
  // a change. Three clearings are still named one by one; the four further down are given as
  // counts.
  for (const auto* p : {"/io/in/LCL/1/mute", "/io/in/LCL/1/pol", "/io/in/LCL/2/mute"})
    rig.desk->at(p).value = std::int32_t{1};
  rig.read_all();
  for (int i = 0; i < 10; ++i) rig.pass();
  EXPECT_EQ(rig.console.notice.value_or(""), "LCL 1 unmuted, LCL 1 polarity cleared, LCL 2 unmuted");
  // Four in one tick make one summary.
  Rig more;
  more.read_all();
  more.clock.advance(std::chrono::nanoseconds(milliseconds(1100)).count());  // a full send budget
  for (const auto* p : {"/io/in/LCL/1/mute", "/io/in/LCL/1/pol", "/io/in/LCL/2/mute", "/io/in/A/4/pol"})
    more.desk->push(p, std::int32_t{1});
  for (int i = 0; i < 10; ++i) more.pass();
  EXPECT_EQ(more.console.notice.value_or(""), "2 sources unmuted, 2 polarities cleared");
}

TEST(PreampSession, ALockedInputPutsAConsoleChangeBack) {
  Logs logs;
  Rig rig;
  rig.console.take(to_console::Wants{{want(0, 1, true, true), want(1, 2), want(2, 3)}});
  // The stored 30 equals what LCL 1 already reads, so the recall writes nothing and the single
  // write found below can only be the put-back.
  rig.console.take(to_console::Saved{saved({{0, 30.0f, std::nullopt}}), 1});
  rig.read_all();
  for (int i = 0; i < 5; ++i) rig.pass();
  rig.desk->push("/io/in/LCL/1/g", 40.0f);
  for (int i = 0; i < 10; ++i) rig.pass();
  EXPECT_EQ(rig.sets_to("/io/in/LCL/1/g"), std::vector<float>{30.0f});
  EXPECT_EQ(logs.count("preamp: S1: LCL 1 gain put back (Lock)"), 1);
  // The log has the put-back already; the notice is looked for only after 11 s more and another
  // pass, since the session sees new time only when it ticks.
  rig.clock.advance(std::chrono::nanoseconds(seconds(11)).count());
  rig.pass();
  EXPECT_NE(rig.console.notice.value_or("").find("LCL 1 gain put back"), std::string::npos);
}

TEST(PreampSession, ARoutingMoveRecallsTheNewInput) {
  Logs logs;
  Rig rig;
  rig.console.take(to_console::Saved{saved({{0, 30.0f, std::nullopt}}), 1});
  rig.read_all();
  for (int i = 0; i < 5; ++i) rig.pass();
  // LCL 2 now feeds card channels 1 and 2. The want on channel 2 has no stored values, so only the
  // 30 dB of the first applies to it.
  rig.desk->push("/io/out/MOD/1/in", std::int32_t{2});  // card channel 1 now from LCL 2 (20 dB)
  for (int i = 0; i < 20; ++i) rig.pass();
  EXPECT_EQ(logs.count("preamp: S1: input 1 now on LCL 2: it takes the session's values"), 1);
  EXPECT_EQ(rig.sets_to("/io/in/LCL/2/g"), std::vector<float>{30.0f});
}

TEST(PreampSession, ASilentConsoleIsClosedAfterThreeMisses) {
  Logs logs;
  Rig rig;
  rig.desk->silent = true;
  // At most 40 passes of 120 ms, 4.8 s; the loop ends as soon as the session drops its link.
  for (int i = 0; i < 40 && rig.console.link; ++i) rig.pass(milliseconds(120));
  EXPECT_FALSE(rig.console.link);
  EXPECT_EQ(logs.count("preamp: S1: offline: 3 requests unanswered ("), 1) << logs.text();
  EXPECT_EQ(logs.count("; again in 2 s"), 1);
}

// The reason is the link's own: it must survive the link being moved out as it closes.
TEST(PreampSession, AClosedConnectionSaysWhy) {
  Logs logs;
  Rig rig;
  rig.read_all();
  ::shutdown(rig.console_fd, SHUT_RDWR);
  for (int i = 0; i < 10 && rig.console.link; ++i) rig.pass(milliseconds(60));
  EXPECT_FALSE(rig.console.link);
  EXPECT_EQ(logs.count("preamp: S1: offline: the console closed the connection ("), 1) << logs.text();
}

TEST(PreampSession, BacksOff) {
  Logs logs;
  rt::ManualClock clock{0};
  Console c("S9", clock);
  // The clock stands still, so the six failures give 2, 5, 10, 20, 30 and 30 s, the last delay
  // repeating. `next_attempt` counts from now, which is 0, and so ends at 30 s.
  for (int i = 0; i < 6; ++i) c.failed("x");
  const auto t = logs.text();
  for (const auto* s : {"again in 2 s", "again in 5 s", "again in 10 s", "again in 20 s"})
    EXPECT_EQ(logs.count(s), 1) << s;
  EXPECT_EQ(logs.count("again in 30 s"), 2);
  EXPECT_EQ(c.next_attempt, Instant{seconds(30)});
  // A close without a link logs nothing and keeps the back-off.
  c.close("gone");
  EXPECT_EQ(logs.count("offline"), 0);
  EXPECT_EQ(c.failures, 6u);
}

TEST(PreampSession, MessagesAndTheirRecalls) {
  rt::ManualClock clock{0};
  Console c("S9", clock);
  // The second want may not write, so only the first is due a recall.
  c.take(to_console::Wants{{want(0, 1), want(1, 2, false)}});
  EXPECT_EQ(c.recall_pending, (std::set<PortKey>{{"aoip:7", 0}}));
  // Emptied by hand before each message, so that what is pending afterwards comes from that
  // message alone.
  c.recall_pending.clear();
  // A width change counts as a new want.
  auto stereo = want(0, 1);
  stereo.port.width = proto::Width::Stereo;
  c.take(to_console::Wants{{stereo}});
  EXPECT_EQ(c.recall_pending.size(), 1u);
  c.recall_pending.clear();
  c.take(to_console::Saved{saved({{0, 10.0f, std::nullopt}}), 4});
  EXPECT_EQ(c.recall_pending.size(), 1u);
  c.recall_pending.clear();
  // The generation decides whether to recall, not the contents: the new 12 dB replaces the old
  // value, yet nothing becomes pending.
  c.take(to_console::Saved{saved({{0, 12.0f, std::nullopt}}), 4});  // same generation
  EXPECT_TRUE(c.recall_pending.empty());
  EXPECT_EQ(c.saved[0].second.gain_db, 12.0f);
  // The outbox is keyed by group, channel and parameter, so a later write to the same target
  // replaces the one still waiting and only 4 dB would go out.
  c.take(to_console::Write{"LCL", 1, Gain{3}});
  c.take(to_console::Write{"LCL", 1, Gain{4}});
  EXPECT_EQ(c.outbox.size(), 1u);
  EXPECT_EQ(c.outbox.at({"LCL", 1, "g"}), Put{4.0f});
  // Moved off zero so that an attempt due now, at 5 s, can be told from the initial value of
  // `next_attempt`.
  clock.set(5'000'000'000);
  c.take(to_console::Address{});
  EXPECT_FALSE(c.address);
  c.take(to_console::Address{proto::Ipv4::of(10, 0, 0, 2)});
  EXPECT_EQ(c.next_attempt, Instant{seconds(5)});
}

TEST(PreampSession, MalformedGainsWarnOncePerConsole) {
  Logs logs;
  // The warning is keyed by the full thread name. Linux keeps 15 characters of a thread's name,
  // which would make both serials "preamp wing S12" and hide the second warning. The repeated
  // S1234 shows that a new session with the same name does not warn again.
  for (const char* serial : {"S1234", "S1235", "S1234"}) {
    rt::ManualClock clock{0};
    Console c(serial, clock);
    Tree tree;
    tree.names["/io/in/LCL/1/g"] = {1, native::kind::Float{-2.5f, 45, 20}};
    for (std::uint32_t h = 2; h <= 4; ++h) tree.names["/io/in/LCL/1/" + std::string(h == 2 ? "vph" : h == 3 ? "mute" : "pol")] = {h, native::kind::Int{0, 1}};
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto l = Link::adopt(fds[0], Instant{});
    ASSERT_TRUE(l);
    // Values are found by the hash given in the tree. The other three nodes get values within
    // range, so only the gain of 99 can make `amp_of` return nothing.
    l->values[1] = {native::Value{99.0f}, Instant{}};
    for (std::uint32_t h = 2; h <= 4; ++h) l->values[h] = {native::Value{std::int32_t{0}}, Instant{}};
    EXPECT_FALSE(amp_of(Lookup{tree, &*l}, "LCL", 1, c.thread_name));
    EXPECT_FALSE(amp_of(Lookup{tree, &*l}, "LCL", 1, c.thread_name));
    ::close(fds[1]);
  }
  EXPECT_EQ(logs.count("preamp wing S1234: /io/in/LCL/1: gain 99 dB outside -2.5…45 dB"), 1);
  EXPECT_EQ(logs.count("preamp wing S1235: /io/in/LCL/1: gain 99 dB outside -2.5…45 dB"), 1);
}

TEST(PreampSession, FeedOfAndRecallsTables) {
  Tree tree;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto l = Link::adopt(fds[0], Instant{});
  tree.names["/io/out/MOD/1/grp"] = {1, native::kind::Str{}};
  tree.names["/io/out/MOD/1/in"] = {2, native::kind::Other{}};
  const Lookup look{tree, &*l};
  struct Case {
    native::Value grp, in;
    std::optional<Input> feed;
  };
  // A group that is not text, is in lower case or has nine characters gives no feed at all. A good
  // group with an unusable channel still gives one, with channel 0 for none: a float is not
  // accepted as a channel, and 70000 does not fit 16 bits.
  for (const auto& c : std::vector<Case>{{std::string("LCL"), std::int32_t{3}, Input{"LCL", 3}},
                                         {std::string("LCL"), 3.0f, Input{"LCL", 0}},
                                         {std::string("lcl"), std::int32_t{3}, std::nullopt},
                                         {std::string("ABCDEFGHI"), std::int32_t{3}, std::nullopt},
                                         {std::string("USB"), std::int32_t{70000}, Input{"USB", 0}},
                                         {std::int32_t{1}, std::int32_t{3}, std::nullopt}}) {
    l->values[1] = {c.grp, Instant{}};
    l->values[2] = {c.in, Instant{}};
    EXPECT_EQ(feed_of(want(0, 1), look), c.feed);
  }
  ::close(fds[1]);
  proto::Amp lcl;
  lcl.group = "LCL";
  lcl.gain_db = 30;
  lcl.range = {-2.5f, 45, 2.5f};
  proto::Amp a = lcl;
  a.group = "A";
  a.range = {-3, 45.5f, 0.5f};
  EXPECT_TRUE(recalls({30.2f, std::nullopt, std::nullopt}, lcl).empty());
  // On the 0.5 dB grid 30.2 lies 66.4 steps above -3 and rounds to step 66, which is 30 again, so
  // the finer grid needs no write either.
  EXPECT_TRUE(recalls({30.2f, std::nullopt, std::nullopt}, a).empty());
  // The gain leaves here as stored, 31.3: the grid decides whether to write, and rounding to 32.5
  // comes later. The stored 48 V off adds no write, and neither does the third value.
  EXPECT_EQ(recalls({31.3f, false, true}, lcl), (std::vector<std::pair<std::string, Put>>{{"g", Put{31.3f}}}));
  EXPECT_EQ(recalls({std::nullopt, true, std::nullopt}, lcl),
            (std::vector<std::pair<std::string, Put>>{{"vph", Put{std::int32_t{1}}}}));
}

}  // namespace
}  // namespace engine::preamp
