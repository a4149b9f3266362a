// The plug-in pool's view as deltas: groups, costs, watches, offers, lateness and gangs, on a
// pool over stub hosts and through the owner on a virtual device (see sandboxes_test.cpp).

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "platform/audio/virtual_host.hpp"
#include "src/serde/overloaded.hpp"
#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/port/records.hpp"
#include "src/engine/owner/sandbox_part.hpp"
#include "src/engine/sandbox/sandboxes.hpp"
#include "src/engine/owner/testing/card_owner.hpp"
#include "src/engine/owner/testing/sandboxes.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/session/files.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/rules/slot_peers.hpp"
#include "src/proto/rules/validate.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/engine/device/device.hpp"
#include "src/engine/owner/load_steps.hpp"
#include "src/proto/wire/delta.hpp"

namespace engine {
namespace {

using namespace audio_io;
using namespace std::chrono_literals;
using test::CardOwner;
using test::kMs;
using test::blob;
using test::bypassed_by;
using test::kDelay;

// ----- the pool's view as deltas -----

// A pool on `clock` whose hosts take every message, into `sent` when given.
std::unique_ptr<sandbox::Pool> stub_pool(const rt::Clock& clock,
                                         std::shared_ptr<std::vector<sandbox::Ctl>> sent = {}) {
  // No process starts here: a spawn hands back a `send` that accepts the message and a `close`
  // that does nothing. No answer ever comes from such a host, so a test plays the host's side
  // itself, by calling `running` on the pool, passing reports to `host_message` or writing the
  // sandbox's fields.
  sandbox::PoolConfig cfg;
  // The pool works from this pointer, so the clock has to outlive it. `PlacedPool` and `Gang`
  // declare their clock before their pool for this: members are destroyed in reverse order.
  cfg.clock = &clock;
  cfg.sweep_stale = false;
  cfg.launcher = sandbox::HostLauncher{"/engine", {}};
  // Both lambdas hold the shared pointer by value, so the record lives as long as any host's
  // `send` does. It is null when the caller gave none, hence the check before the push.
  cfg.spawner = [sent](const std::vector<std::string>&) -> sandbox::Result<sandbox::Spawned> {
    sandbox::Spawned s;
    s.send = [sent](sandbox::Ctl m) {
      if (sent) sent->push_back(std::move(m));
      // True tells the pool that the message was taken.
      return true;
    };
    s.close = [] {};
    return s;
  };
  return std::make_unique<sandbox::Pool>(std::move(cfg));
}

// The card open at 48 kHz, two channels each way, 64 frames.
void open_card(proto::MixerState& state) {
  // Written straight into the state, with no device behind it. The rate and block set here are the
  // 48000 and 64 that the cost test passes to `pool_measured`.
  state.device = proto::DeviceInfo{"virtual:card", "Card"};
  state.device_state = proto::device_state::Open{48000, 2, 2, 64};
}

// A pool on a hand-moved clock with hosts that take every message, and strip 1 placed on it.
struct PlacedPool {
  rt::ManualClock clock{1'000 * kMs};
  // Initialised after `clock`, whose address it takes. No record is passed, so what the hosts are
  // sent is dropped; `Gang` passes one.
  std::unique_ptr<sandbox::Pool> pool = stub_pool(clock);
  proto::MixerState state;
  PlacedPool() {
    open_card(state);
    proto::Strip s;
    s.id = proto::StripId{1};
    s.inserts = kDelay;
    state.strips.push_back(s);
    // Last in the constructor because it lays out the strips the state holds by then. It makes the
    // sandbox that the tests fetch with `pool->sandbox(StripId{1})` and dereference unchecked.
    pool->reconcile(state, 1, false);
  }
};

TEST(SandboxesChanged, GroupsKeepTheParametersOfTheSlotsTheyShare) {
  proto::MixerState state;
  // Adds a strip to the state: with `slots` it becomes a control strip whose flags say which slots
  // its group shares, without them a plain strip that may name groups. Only the number of inserts
  // matters here, so they are copies of one kind.
  const auto strip = [&](std::uint32_t id, std::size_t inserts, std::vector<std::uint32_t> groups,
                         std::optional<std::array<bool, 5>> slots) {
    proto::Strip s;
    s.id = proto::StripId{id};
    for (std::size_t i = 0; i < inserts; ++i) s.inserts.push_back(kDelay[0]);
    for (const auto g : groups) s.groups.push_back(proto::StripId{g});
    if (slots) {
      // The group has to exist before its slots can be written through it.
      s.group = proto::Group{};
      s.group->slots = *slots;
    }
    state.strips.push_back(s);
  };
  // The flags count from 0, so the third one is the slot the comments call 3 and the expected
  // pairs call 2.
  strip(10, 0, {}, std::array<bool, 5>{false, false, true, false, false});  // shares slot 3
  strip(11, 0, {}, std::array<bool, 5>{true, false, false, false, false});  // shares slot 1
  strip(12, 3, {}, std::nullopt);                                            // a plain strip
  // The first id names a plain strip, the second a group sharing slot 3.
  strip(1, 3, {12, 10}, std::nullopt);
  // The first valid group shares slot 1 only; the next one shares slot 3.
  strip(2, 3, {11, 10}, std::nullopt);
  // A group id that names no strip; then slot 3 shared but not filled.
  strip(3, 2, {99, 10}, std::nullopt);
  // Six inserts: only the first five count.
  strip(4, 6, {10}, std::nullopt);
  using Pairs = std::vector<std::pair<proto::StripId, std::uint8_t>>;
  // Pairs come strip by strip, then slot by slot. Strip 2 collects from both of its groups, slot 0
  // through 11 and slot 2 through 10; strip 1 passes over the plain strip 12 and still gets slot 2
  // through 10. Strip 3 has inserts in slots 0 and 1 only, so the shared slot 2 gives it nothing.
  EXPECT_EQ(group_shared_slots(state),
            (Pairs{{proto::StripId{1}, 2}, {proto::StripId{2}, 0}, {proto::StripId{2}, 2},
                   {proto::StripId{4}, 2}}));
}

TEST(SandboxesChanged, MeasuredCostsAfterTwoSecondsSettledAfterTen) {
  PlacedPool p;
  // A reference into the pool: the test writes the running time and the costs that a live host and
  // the audio side would otherwise supply.
  auto& sb = *p.pool->sandbox(proto::StripId{1});
  sb.running_since = p.pool->now();
  // Slots 1 and 3 tie at 900 µs, which decides the expected `plugin` below: the later slot, 3, is
  // named.
  sb.window.slot_worst_us = {300, 900, 0, 900, 100};
  struct Row {
    std::uint64_t after_ms;
    bool shown, settled;
  };
  // Both limits are inclusive: at exactly 2000 ms the cost is shown, at exactly 10000 ms it is
  // settled, and one millisecond less is not enough for either.
  for (const auto& row : std::vector<Row>{{1999, false, false}, {2000, true, false},
                                          {9999, true, false}, {10000, true, true}}) {
    // The start is moved back and the clock left alone, so each row stands by itself and the order
    // of the rows doesn't matter.
    sb.running_since = p.pool->now() - std::chrono::milliseconds(row.after_ms);
    const auto list = pool_measured(*p.pool, p.pool->now(), 48000, 64);
    ASSERT_EQ(list.size(), row.shown ? 1u : 0u) << row.after_ms;
    // With nothing shown the list is empty, and `list[0]` below would read past its end.
    if (!row.shown) continue;
    const proto::Measured& m = list[0].second;
    EXPECT_EQ(m.worst_us, 900u);
    EXPECT_EQ(m.plugin, std::optional<std::uint8_t>(3)) << "the later of equals";
    EXPECT_EQ(m.settled, row.settled) << row.after_ms;
    // The suggestion comes from the worst slot's cost. 900 µs is 43.2 frames at 48 kHz, while a
    // block of 64 frames lasts about 1333 µs.
    EXPECT_EQ(m.suggested, proto::suggest_block(900, 48000, 64, 64));
  }
  // Nothing measured yet: nothing shown.
  sb.window.slot_worst_us = {};
  // The last row left the chain running for 10 s, long enough to be shown and settled, so it is
  // the zero costs alone that empty the list.
  EXPECT_TRUE(pool_measured(*p.pool, p.pool->now(), 48000, 64).empty());
}

// Ages are counted from the last `watch_params` for the slot. Slot 0 is asked at 0 s and slot 1
// again at 1 s, so at 3 s they are 3 s and 2 s old, and they lapse one after the other.
TEST(SandboxesChanged, ParameterWatchesLapseOnlyPastThreeSeconds) {
  PlacedPool p;
  auto& clock = p.clock;
  auto& pool = *p.pool;
  const proto::Strip& s = p.state.strips[0];
  pool.watch_params(s.id, 0);
  pool.watch_params(s.id, 1);
  clock.advance(1000 * kMs);
  pool.watch_params(s.id, 1);  // renewed
  clock.advance(2000 * kMs);
  EXPECT_TRUE(pool.lapse_param_watches().empty()) << "exactly 3.000 s old stays";
  // The smallest step of the clock takes slot 0 just past three seconds, while slot 1 is barely
  // over two.
  clock.advance(1);
  EXPECT_EQ(pool.lapse_param_watches(), (std::vector<sandbox::SlotKey>{{s.id, 0}}));
  clock.advance(1000 * kMs);
  // Slot 1 is now just past three seconds. Slot 0 isn't listed a second time: a lapse takes the
  // watch out as it reports it.
  EXPECT_EQ(pool.lapse_param_watches(), (std::vector<sandbox::SlotKey>{{s.id, 1}}));
}

TEST(SandboxesChanged, LostKindOffersAndAnIdleCall) {
  // Kind 2 is a hang and 1 a crash. The reason is compared as a whole text: the ping reason with a
  // trailing space no longer matches and falls back to 1. Rewording a reason where it is made
  // would therefore turn hangs into crashes in the counts.
  for (const auto& [reason, kind] : std::vector<std::pair<std::string, int>>{
           {"its control pipe is full", 2},
           {"no answer to a ping", 2},
           {"control pipe closed", 1},
           {"no answer to a ping ", 1}})
    EXPECT_EQ(lost_kind(reason), kind) << reason;

  EXPECT_FALSE(merge_offers({}));
  // A single offer keeps its own text; only several are summed up in a shared one.
  const auto one = merge_offers({{"S1 late", {{1, 5.0f}}}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->text, "S1 late");
  // Both offers raise the same two keys, and the higher value wins: 9 over 5 for key 1. For key 0
  // the NaN gives way to 3; a NaN compares false with any number, so a bare "is it greater" test
  // against it would have kept it.
  const auto two = merge_offers({{"a", {{1, 5.0f}, {0, NAN}}}, {"b", {{1, 9.0f}, {0, 3.0f}}}});
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->text.starts_with("2 strips' inserts need more than the latency budget"));
  ASSERT_EQ(two->raise.size(), 2u);
  EXPECT_EQ(two->raise[0], (std::pair<std::uint64_t, float>{1, 9.0f}));
  EXPECT_EQ(two->raise[1], (std::pair<std::uint64_t, float>{0, 3.0f}));

  // A second call with nothing new emits nothing and builds no plan.
  rt::ManualClock clock{1'000 * kMs};
  // Built by hand and not with `stub_pool`, since here the spawner has to fail: no host can start
  // and add changes of its own to what is counted.
  sandbox::PoolConfig cfg;
  cfg.clock = &clock;
  cfg.sweep_stale = false;
  cfg.spawner = [](const std::vector<std::string>&) -> sandbox::Result<sandbox::Spawned> {
    return tl::unexpected(std::string("no hosts here"));
  };
  sandbox::Pool pool(std::move(cfg));
  plan::Rt rt(clock);
  proto::MixerState state;
  proto::ensure_defaults(state);
  // The state lists a plug-in for strip 4, of which the pool has nothing, so the first call has
  // exactly one thing to put right.
  state.plugins = {proto::PluginSlot{proto::StripId{4}, 0, proto::load_result::Err{"x"}}};
  int emitted = 0, plans = 0;
  // The delta is applied as well as counted. Were it only counted, the state would keep the stale
  // list and the second call would find the same difference and emit it again.
  const Emit emit = [&](proto::Delta d) {
    ++emitted;
    proto::apply(state, d);
  };
  // `hands` is bound to `rt` and `state`, so both have to outlive it. The callback counts only
  // plans that are really there, not null ones.
  const PlanHands hands =
      plan_hands(rt, state, [&](std::unique_ptr<plan::Plan> p) { plans += p != nullptr; });
  sandboxes_changed(state, pool, emit, hands);
  EXPECT_EQ(emitted, 1) << "the stale plug-in list is emptied";
  EXPECT_TRUE(state.plugins.empty());
  // The first call's figures are cleared, so the zeros below speak for the second call alone.
  emitted = plans = 0;
  sandboxes_changed(state, pool, emit, hands);
  EXPECT_EQ(emitted, 0);
  EXPECT_EQ(plans, 0);
}


// ----- load windows and the pool's events in the performance records -----

// The live performance records, noting which windows opened and which closed.
class NotedPerf final : public PerfPort {
 public:
  // No memory figures and a clock that stands at 0 keep the records independent of the machine the
  // test runs on.
  static perf::Host quiet_host() {
    perf::Host h;
    h.system = [] { return std::optional<perf::SystemMemory>{}; };
    h.mono_ns = [] { return std::uint64_t{0}; };
    return h;
  }
  perf::Records real{{}, 0, false, 0, quiet_host()};
  std::vector<std::string> opened, closed;

  std::uint8_t window_state() const override { return real.window_state(); }
  // The calls go on to the real records, so windows open and close by the real rules and the test
  // only listens in.
  WindowStep try_step(bool muted, bool busy, LoadClock::time_point now) const override {
    return real.try_step(muted, busy, now);
  }
  WindowStep step(bool muted, bool busy, LoadClock::time_point now) override {
    return real.step(muted, busy, now);
  }
  void fold(std::uint8_t state, std::uint64_t wall_s, std::vector<device::Event> clock) override {
    real.fold(state, wall_s, std::move(clock));
  }
  void end_window() override { real.end_window(); }
  LoadFigures figures() const override { return real.figures(); }
  // The reason is noted before the call goes on, as it is for openings. `closed` thus lists the
  // windows in the order they were counted, by the label they were opened under.
  void window_counted(const std::string& reason, std::uint64_t wall_s) override {
    closed.push_back(reason);
    real.window_counted(reason, wall_s);
  }
  // The label arrives as a view and is copied into a string, since the test reads it long after
  // the call.
  void open_window(std::string_view label, LoadClock::time_point now) override {
    opened.emplace_back(label);
    real.open_window(label, now);
  }
  void pool_events(std::vector<perf::Event> events) override {
    real.pool_events(std::move(events));
  }
  // Not part of the port: it reads the real tally, so a test sees what the forwarded events added
  // up to.
  proto::StripTotals strips() const { return real.tally().wire_upto(16).strips; }
};

// Start-up and every request that loads the processor open a window under their own label
// before they run, whether or not they then change anything; the rest open none.
TEST(OwnerLoads, LoadingRequestsOpenWindowsUnderTheirLabels) {
  // Shared with the owner, so the test can read the notes while the owner goes on writing them.
  auto perf = std::make_shared<NotedPerf>();
  CardOwner rig({.perf = perf});
  // Making the owner is enough for this window: no device has been opened yet.
  EXPECT_EQ(perf->opened, std::vector<std::string>{"start"});
  using Make = std::function<Req()>;
  // A case holds a function that makes its request, not the request itself. The case table is
  // const and `std::function` needs something it can copy, while a request such as `PartialDue`
  // owns its state through a `unique_ptr` and can only be moved.
  const auto cmd = [](proto::Command c) -> Make {
    return [c] { return Req{req::Command{c}}; };
  };
  // The reply is copied into a new request at each call, so the reply types passed here must be
  // copyable.
  const auto disk = [](auto reply) -> Make {
    return [reply] { return Req{req::Disk{session::Reply{reply}}}; };
  };
  const struct Case {
    const char* name;
    Make make;
    const char* label;  // none: no window
  } cases[] = {
      {"new session", cmd(proto::cmd::NewSession{}), "new session"},
      {"no devices", cmd(proto::cmd::NewSessionNoDevices{}), "new session"},
      {"reset of a strip that is gone", cmd(proto::cmd::ResetStrip{proto::StripId{9}, {}, {}}),
       "strip reset"},
      {"refused template", cmd(proto::cmd::AddFromTemplate{77, 1, std::nullopt}), "template"},
      {"session opened", disk(session::reply::SessionLoaded{"Show", proto::MixerState{}}),
       "session open"},
      {"session not read",
       disk(session::reply::SessionLoaded{"Bad", tl::unexpected(std::string("broken"))}),
       nullptr},
      {"stale switch", [] { return Req{req::SwitchDue{0, 1, nullptr, "Show"}}; },
       "session switch"},
      {"stale scene",
       [] { return Req{req::PartialDue{0, std::make_unique<proto::MixerState>(), "S", {}}}; },
       "scene"},
      {"stale copy", [] { return Req{req::StripCopyDue{{}, false, {}, {}, 0}}; }, "strip load"},
      {"stale strip file",
       disk(session::reply::StripFileReady{session::StripLoad{{}, false, {}, 0}, "Kick",
                                           proto::StripFile{}}),
       "strip load"},
      {"a plain command", cmd(proto::cmd::ClearSolos{}), nullptr},
  };
  // One owner serves all the cases in turn, so each is judged by what it adds to `opened`, not by
  // the whole list.
  for (const Case& c : cases) {
    const std::size_t before = perf->opened.size();
    rig.post(c.make());
    rig.run_inbox();
    if (!c.label) {
      EXPECT_EQ(perf->opened.size(), before) << c.name;
      continue;
    }
    // An assert and not an expect: with nothing added, `opened[before]` below would read past the
    // end.
    ASSERT_GT(perf->opened.size(), before) << c.name;
    // Only the first window the request opened is compared; further ones after it don't fail the
    // case.
    EXPECT_EQ(perf->opened[before], c.label) << c.name;
  }
}

TEST(OwnerLoads, AConnectionEndedByAnErrorCountsAsALostClient) {
  int lost = 0;
  // The hook is put into the owner's ports as they are made. `lost` is captured by reference and
  // declared before the rig, so it is still there when the rig goes.
  CardOwner rig({.ports = [&](Ports& p) { p.ui_lost = [&] { ++lost; }; }});
  rig.post(req::UiDropped{});
  rig.run_inbox();
  EXPECT_EQ(lost, 1);
  // The client's loss also arrives as a command, and it counts one more by the same hook.
  rig.command(proto::cmd::UiLost{});
  EXPECT_EQ(lost, 2);
}

TEST(OwnerPool, InsertLoadsOpenWindowsOfTheirOwnAndHostTroubleIsCounted) {
  auto perf = std::make_shared<NotedPerf>();
  CardOwner rig({.pool = true, .perf = perf});
  rig.open();
  const auto a = rig.strip(kDelay);
  const auto b = rig.strip(kDelay);
  // Plays the host's report that the chain runs. The member is looked up at each call because a
  // new placement gives a new one, and a report for an old member is ignored as stale.
  const auto runs = [&](proto::StripId id) {
    rig.post(req::HostSaid{id.value, rig.member(id), shm::from_host::Running{1, 1, 1, {1}, 0}});
    rig.run_inbox();
  };
  // The command that started the first host filed its start-up to a "plugin load" window
  // (after the one the start opened).
  ASSERT_GE(perf->opened.size(), 2u);
  EXPECT_EQ(perf->opened[0], "start");
  EXPECT_EQ(perf->opened[1], "plugin load");
  runs(a);
  runs(b);
  // Six ticks are 3 s of the device's time, enough for the windows to close once both chains run.
  for (int i = 0; i < 6; ++i) rig.tick_after(500 * kMs);
  EXPECT_EQ(perf->real.window_state(), 0) << "everything runs: the windows closed";

  // Outside a window a hang and a crash count as what they are.
  rig.post(req::SandboxLost{a.value, rig.member(a), "its control pipe is full"});
  rig.run_inbox();
  // Two ticks place the strip again and file the hang with the records. The next report needs that
  // new placement: `rig.member(a)` has to name a live one.
  rig.tick_after(500 * kMs);
  rig.tick_after(500 * kMs);
  EXPECT_EQ(perf->strips().hung.n, 1u);
  EXPECT_EQ(perf->strips().crashed.n, 0u);
  rig.post(req::SandboxLost{a.value, rig.member(a), "control pipe closed"});
  rig.run_inbox();
  rig.tick_after(500 * kMs);
  // The hang is still counted once: the second loss went to the crashes only.
  EXPECT_EQ(perf->strips().hung.n, 1u);
  EXPECT_EQ(perf->strips().crashed.n, 1u);
  // The hang and the crash came a second apart. For the bypass both count as crashes, though the
  // records keep them apart.
  EXPECT_TRUE(bypassed_by(rig.health(a), proto::fault::Crashed{}));
  EXPECT_TRUE(const_cast<sandbox::Pool&>(rig.pool()).events().empty())
      << "the tick hands the pool's events over";

  // A restart opens its own window, which closes once the chain runs again.
  perf->closed.clear();
  // The start's and the loads' windows have closed by now; from here the list holds only what the
  // restart and the optimise add.
  const auto before = rig.member(b);
  // Kept to prove that the restart really placed the chain anew; otherwise the report below would
  // speak for the old one.
  rig.command(proto::cmd::RestartInserts{b});
  EXPECT_EQ(perf->opened.back(), "plugin restart");
  // State 1 while the restart's window is open, against the 0 above when none was.
  EXPECT_EQ(perf->real.window_state(), 1);
  ASSERT_NE(rig.member(b), before);
  // Only strip b reports: strip a is bypassed by now and has no chain to wait for.
  runs(b);
  for (int i = 0; i < 6; ++i) rig.tick_after(500 * kMs);
  EXPECT_EQ(perf->closed, std::vector<std::string>{"plugin restart"});

  // So does an optimise, through its mute and the hosts' new start.
  rig.command(proto::cmd::OptimizePlugins{});
  EXPECT_EQ(perf->opened.back(), "optimize");
  const auto placed = rig.member(b);
  // The hosts go only once the outputs are silent, which takes some ticks, so the loop waits for
  // the new member for at most 3 s. The assert after it tells a change from a timeout.
  for (int i = 0; i < 6 && rig.member(b) == placed; ++i) rig.tick_after(500 * kMs);
  ASSERT_NE(rig.member(b), placed);
  runs(b);
  // The mute ends in the very turn that takes the Running report; no tick is needed for it.
  EXPECT_FALSE(rig.state().session.loading);
  // The window outlasts the mute, so up to 4 s more are given for it to close.
  for (int i = 0; i < 8 && perf->real.window_state() != 0; ++i) rig.tick_after(500 * kMs);
  EXPECT_EQ(perf->closed, (std::vector<std::string>{"plugin restart", "optimize"}));
}

TEST(SandboxesChanged, PoolEventsAsPerformanceEvents) {
  using T = perf::ev::StripTrouble;
  const proto::StripId s{5};
  // An event reads strip, kind, count. Kinds 1 to 3 are single troubles, reported with a count of
  // 1 although they carry 0 here. Kind 4 becomes kind 0 and keeps its own count, so {s, 4, 7}
  // gives {0, 7, s}. Kinds 0 and 5 are dropped.
  const auto got = perf_events({{s, 1, 0}, {s, 2, 0}, {s, 3, 0}, {s, 4, 7}, {s, 0, 9}, {s, 5, 1}});
  ASSERT_EQ(got.size(), 4u) << "kinds the pool does not make are dropped";
  const std::vector<T> want{{1, 1, s}, {2, 1, s}, {3, 1, s}, {0, 7, s}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& t = std::get<T>(got[i]);
    EXPECT_EQ(std::tie(t.kind, t.count, t.strip), std::tie(want[i].kind, want[i].count, want[i].strip))
        << i;
  }
}

// ----- health -----

const char* health_name(const proto::Health* h) {
  if (!h) return "none";
  // There is no catch-all, so a new kind of health fails to compile here until it is given a name.
  return std::visit(serde::Overloaded{[](const proto::health::Starting&) { return "Starting"; },
                               [](const proto::health::Running&) { return "Running"; },
                               [](const proto::health::Late&) { return "Late"; },
                               [](const proto::health::Waiting&) { return "Waiting"; },
                               [](const proto::health::Duplicating&) { return "Duplicating"; },
                               [](const proto::health::Bypassed&) { return "Bypassed"; }},
                    *h);
}

std::string health_of(const proto::HealthList& list, std::uint32_t id) {
  // A strip missing from the list gives a null pointer and so the text "none", which a failed
  // comparison can print.
  return health_name(proto::find_keyed(list, proto::StripId{id}));
}

TEST(SandboxesChanged, LateForUnderTenSecondsAfterALateChunk) {
  PlacedPool p;
  const proto::StripId id{1};
  auto& sb = *p.pool->sandbox(id);
  // The test writes what the host would put into the shared segment, before the Running report
  // that goes with it.
  sb.rt->segment->ready = 1;
  p.pool->running(p.state, id, sb.member, {1, 0, 1, {}, 0});
  // Stands for the audio side having started to use the chain.
  sb.rt->started = true;
  p.clock.advance(2000 * kMs);
  sb.rt->late = 2;
  // The tick finds the two late chunks and stamps them with the pool's time. The clock doesn't
  // move between here and the next line, so `stamped` is that very time.
  p.pool->tick(p.state);
  const auto stamped = p.pool->now();
  struct Row {
    std::int64_t after_ms;
    const char* health;
  };
  // The row of -1 asks with a time before the stamp: the negative age still counts as recent. At
  // the other end 9999 ms is late and exactly 10000 ms is not.
  for (const auto& row : std::vector<Row>{
           {-1, "Late"}, {0, "Late"}, {9900, "Late"}, {9999, "Late"}, {10000, "Running"}})
    EXPECT_EQ(health_of(pool_health(*p.pool, stamped + std::chrono::milliseconds(row.after_ms)), 1),
              row.health)
        << row.after_ms;
  // The late chunks are the pool's performance event too.
  const auto events = perf_events(p.pool->events());
  ASSERT_EQ(events.size(), 1u);
  // Two late chunks found in one tick make one event with a count of 2, not two events.
  EXPECT_EQ(std::get<perf::ev::StripTrouble>(events[0]).count, 2u);
}

TEST(SandboxesChanged, DuplicatingComesBeforeWaiting) {
  // Strip 1 feeds strips 2, 3 and 4; its new chain's latency moves their arrival.
  PlacedPool p;
  p.state.plugin_processes = 4;
  for (std::uint32_t i = 2; i <= 4; ++i) {
    proto::Strip s;
    s.id = proto::StripId{i};
    s.inserts = kDelay;
    p.state.strips.push_back(s);
    proto::Connection c;
    c.id = proto::ConnId{i};
    c.from = proto::source::Strip{proto::StripId{1}};
    c.to = proto::dest::Strip{proto::StripId{i}};
    p.state.connections.push_back(c);
  }
  // Strip 1 was placed by the constructor; this second pass takes in strips 2 to 4 and the
  // connections.
  p.pool->reconcile(p.state, 1, false);
  const auto sb = [&](std::uint32_t i) -> sandbox::Sandbox& {
    return *p.pool->sandbox(proto::StripId{i});
  };
  // `feed` tells which of a strip's chains reports: 0 for its own, 1 for the duplicate made while
  // strip 1's change is held. The member is read at the call, so the report is for the current
  // placement.
  const auto report = [&](std::uint32_t i, std::uint32_t epoch, std::uint32_t latency,
                          std::uint8_t feed) {
    p.pool->running(p.state, proto::StripId{i}, sb(i).member, {epoch, latency, 1, {}, feed});
  };
  // All four start out running with no latency, the base against which strip 1's later report is a
  // change.
  for (std::uint32_t i = 1; i <= 4; ++i) {
    sb(i).rt->segment->ready = 1;
    report(i, 1, 0, 0);
    sb(i).rt->started = true;
  }
  using Healths = std::vector<std::string>;
  const auto healths = [&] {
    const auto list = pool_health(*p.pool, p.pool->now());
    Healths out;
    for (std::uint32_t i = 1; i <= 4; ++i) out.push_back(health_of(list, i));
    return out;
  };
  EXPECT_EQ(healths(), (Healths{"Running", "Running", "Running", "Running"}));
  // Strip 1's latency goes from 0 to 100. Switching it alone would shift what strips 2 to 4
  // receive, so it waits until each of them has an answer for its duplicate.
  report(1, 2, 100, 0);  // held; the three downstream get duplicates
  EXPECT_EQ(healths(), (Healths{"Waiting", "Duplicating", "Duplicating", "Duplicating"}));
  report(2, 2, 0, 1);  // 2's duplicate runs: held and duplicating, shown as duplicating
  // Strip 2 is in both conditions at once, which is the case the test is named for: without this
  // the health below would prove nothing about which comes first.
  ASSERT_TRUE(p.pool->holding().contains(proto::StripId{2}));
  EXPECT_EQ(healths(), (Healths{"Waiting", "Duplicating", "Duplicating", "Duplicating"}));
  // Strip 3's duplicate is given up. It shows as running again and is no longer waited for, while
  // the others go on.
  p.pool->refeed_failed(p.state, proto::StripId{3}, sb(3).member, "gone");
  EXPECT_EQ(healths(), (Healths{"Waiting", "Duplicating", "Running", "Duplicating"}));
  // Strip 2 has reported and strip 3 has dropped out, so strip 4 was the last one awaited.
  report(4, 2, 0, 1);  // the last duplicate: everything switches
  EXPECT_EQ(healths(), (Healths{"Running", "Running", "Running", "Running"}));
}

// ----- parameter values spread over a gang -----

// Strips 1, 2 and 3 share slot 0 through control strip 10, each with the same plug-in and a
// list of a settable parameter 7 and a read-only 8 at 0.5; hosts record what they are sent.
struct Gang {
  rt::ManualClock clock{1'000 * kMs};
  std::shared_ptr<std::vector<sandbox::Ctl>> sent = std::make_shared<std::vector<sandbox::Ctl>>();
  std::unique_ptr<sandbox::Pool> pool;
  proto::MixerState state;
  const proto::InsertKind eq{proto::insert::Vst3{.path = "/eq.vst3", .name = "EQ"}};
  // Kept from one report to the next: it remembers which strips were just set by a spread, which
  // is how a peer's echo is told from a change of its own.
  GangSets recent;
  // The spreads are timed by the time handed to `host_message`, not by `clock`, so the tests place
  // reports in time by an offset from this point.
  const std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<proto::delta::ParamValues> published;

  Gang() {
    pool = stub_pool(clock, sent);
    open_card(state);
    proto::Strip g;
    g.id = proto::StripId{10};
    g.group = proto::Group{};
    g.group->slots[0] = true;
    state.strips.push_back(g);
    for (std::uint32_t i = 1; i <= 3; ++i) {
      proto::Strip s;
      s.id = proto::StripId{i};
      s.name = "S" + std::to_string(i);
      s.inserts = {eq};
      s.groups = {g.id};
      state.strips.push_back(s);
      state.channel_list.push_back(s.id);
      proto::ParamInfo settable{.id = 7, .title = "Gain", .value = 0.5};
      proto::ParamInfo meter{.id = 8, .title = "Meter", .read_only = true, .value = 0.5};
      // The list goes straight into the state, since no host here would report one. Its 0.5 is the
      // value a report has to differ from to count as a change.
      state.params.push_back(proto::ParamList{s.id, 0, eq, {settable, meter}});
    }
    // After all the strips are in, so that each has a sandbox: `reports` looks its member up with
    // `at`, which throws for a strip that has none.
    pool->reconcile(state, 1, false);
  }
  // Strip `from` reports these values `after` t0.
  void reports(std::uint32_t from, std::chrono::milliseconds after,
               std::vector<std::tuple<std::uint32_t, double, std::string>> values) {
    // Emptied first, so that `set` afterwards shows only what this one report caused.
    sent->clear();
    const proto::StripId id{from};
    host_message(
        *pool, state, id, pool->sandboxes().at(id).member,
        shm::from_host::ParamValues{0, eq, std::move(values)},
        [&](proto::Delta d) {
          // The deltas are noted but not applied, so the lists in the state stay at 0.5. The rows
          // below rely on it: strip 2 reports 0.9 twice, and the second still counts as a change.
          if (auto* v = std::get_if<proto::delta::ParamValues>(&d)) published.push_back(*v);
        },
        &recent, t0 + after);
  }
  // The strips that were sent parameter `id`, with the value.
  std::vector<std::pair<std::uint32_t, double>> set(std::uint32_t id) const {
    // A message names only a member, so the strip is found by searching the sandboxes for it. The
    // result is sorted, as the order of sending is not what the tests are about.
    std::vector<std::pair<std::uint32_t, double>> out;
    for (const auto& c : *sent)
      if (const auto* t = std::get_if<sandbox::ctl::To>(&c))
        if (const auto* sp = std::get_if<shm::to_host::SetParam>(&t->msg); sp && sp->id == id)
          for (const auto& [strip, sb] : pool->sandboxes())
            if (sb.member == t->member)
              out.emplace_back(strip.value, std::get<proto::param_set::Normalized>(sp->value).value);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(SandboxesChanged, HostValueChangesSpreadOverTheGangOnce) {
  Gang g;
  using Sets = std::vector<std::pair<std::uint32_t, double>>;
  struct Row {
    const char* what;
    std::uint32_t from;
    std::int64_t after_ms;
    std::uint32_t id;
    double value;
    Sets want;
  };
  const std::vector<Row> rows{
      {"a move of 5e-7 is no change", 1, 0, 7, 0.5000005, {}},
      {"2e-6 is", 1, 0, 7, 0.500002, {{2, 0.500002}, {3, 0.500002}}},
      {"the echo from a peer 1 s later goes no further", 2, 1000, 7, 0.9, {}},
      {"3 s later it is a change of its own", 2, 3000, 7, 0.9, {{1, 0.9}, {3, 0.9}}},
      {"a read-only parameter never spreads", 1, 9000, 8, 0.1, {}},
  };
  // The rows run in order and build on each other through `recent`: the second sets strips 2 and 3
  // at 0 ms, so strip 2's report at 1 s is held back as an echo, and the one at 3 s spreads to
  // strips 1 and 3.
  for (const auto& r : rows) {
    g.reports(r.from, std::chrono::milliseconds(r.after_ms), {{r.id, r.value, "x"}});
    EXPECT_EQ(g.set(r.id), r.want) << r.what;
  }
  // Every report is published, whether or not it spread.
  EXPECT_EQ(g.published.size(), rows.size());

  // More values than the list has parameters: the extra ones go, by position; texts keep 32
  // characters.
  g.reports(1, 20s, {{7, 0.5, std::string(40, 'x') + "é"}, {8, 0.5, "b"}, {9, 0.5, "c"}});
  ASSERT_FALSE(g.published.empty());
  const auto& last = g.published.back().values;
  // The list has two parameters, so the first two values stay and the third goes, whatever its id.
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(std::get<2>(last[0]), std::string(32, 'x'));
}

TEST(OwnerPool, SetParamSpreadsOverTheGangAndIsRefusedForAnotherPlugin) {
  CardOwner rig({.pool = true});
  rig.open();
  const proto::InsertKind eq{proto::insert::Vst3{.path = "/eq.vst3", .name = "EQ"}};
  rig.command(proto::cmd::AddControlStrip{});
  const auto g = rig.state().strips.back().id;
  rig.command(proto::cmd::SetGang{g, proto::gang::Slot{0}, true});
  std::vector<proto::StripId> ids;
  for (int i = 0; i < 3; ++i) {
    rig.command(proto::cmd::AddStrip{proto::Width::Mono});
    // A copy: the commands that follow change the state this strip was read from.
    proto::Strip s = rig.state().strips.back();
    s.inserts = {eq};
    s.groups = {g};
    rig.command(proto::cmd::SetStrip{s});
    ids.push_back(s.id);
  }
  // The strip itself isn't among its peers. Checked first, because without a gang the spread below
  // would fail for the wrong reason.
  ASSERT_EQ(proto::slot_peers(rig.state(), ids[0], 0).size(), 2u) << "a gang of three";
  proto::ParamInfo gain{.id = 7, .title = "Gain", .value = 0.5};
  proto::ParamInfo meter{.id = 8, .title = "Meter", .read_only = true};
  for (const auto id : ids) {
    rig.command(proto::cmd::WatchParams{id, 0});
    // The lists have to be in the state before `SetParam`, which refuses a parameter it finds no
    // list for. The reports are only queued here; the one `run_inbox` after the loop takes all
    // three.
    rig.post(req::HostSaid{id.value, rig.member(id), shm::from_host::Params{0, eq, {gain, meter}, 40}});
  }
  rig.run_inbox();
  ASSERT_EQ(rig.state().params.size(), 3u);
  // The parameter each member's host was sent, by strip, with its value.
  const auto sent = [&] {
    // Taking each host's record with `exchange` empties it, so a call shows what was sent since
    // the last one. Messages to a member that is no longer current match no strip and are left
    // out.
    std::vector<std::pair<std::uint32_t, double>> out;
    for (const auto& h : rig.hosts)
      for (const auto& c : std::exchange(h->got, {}))
        if (const auto* t = std::get_if<sandbox::ctl::To>(&c))
          if (const auto* sp = std::get_if<shm::to_host::SetParam>(&t->msg))
            for (const auto id : ids)
              if (rig.member(id) == t->member)
                out.emplace_back(id.value, std::get<proto::param_set::Normalized>(sp->value).value);
    std::sort(out.begin(), out.end());
    return out;
  };
  (void)sent();
  using Sets = std::vector<std::pair<std::uint32_t, double>>;
  // Set on the middle strip, the value reaches that strip and both peers, so a gang spreads from
  // any member, not just the first.
  rig.command(proto::cmd::SetParam{ids[1], 0, 7, proto::param_set::Normalized{0.25}});
  EXPECT_EQ(sent(), (Sets{{ids[0].value, 0.25}, {ids[1].value, 0.25}, {ids[2].value, 0.25}}));
  rig.command(proto::cmd::SetParam{ids[1], 0, 8, proto::param_set::Normalized{0.25}});
  EXPECT_EQ(sent(), Sets{}) << "read-only";

  // The first strip's plug-in is swapped: its list is of the plug-in that was there.
  proto::Strip s = *proto::find_strip(rig.state().strips, ids[0]);
  s.inserts = {proto::InsertKind{proto::insert::Vst3{.path = "/comp.vst3", .name = "Comp"}}};
  rig.command(proto::cmd::SetStrip{s});
  (void)sent();
  // Parameter 7 is settable in the list still kept for the slot, but that list belongs to the EQ
  // and the slot now holds another plug-in. Nothing goes out, neither to this strip nor to its
  // peers.
  rig.command(proto::cmd::SetParam{ids[0], 0, 7, proto::param_set::Normalized{0.75}});
  EXPECT_EQ(sent(), Sets{});
}

// The spreads noted in one session hold nothing back in the next: a host's change of a strip
// of the new session spreads at once, though the same strip id spread it a moment before.
TEST(OwnerPool, ANewSessionForgetsTheRecentSpreads) {
  CardOwner rig({.pool = true});
  rig.open();
  const proto::InsertKind eq{proto::insert::Vst3{.path = "/eq.vst3", .name = "EQ"}};
  const proto::ParamInfo gain{.id = 7, .title = "Gain", .value = 0.5};
  // Builds a control strip and a gang of three with their lists. It runs once in each session, in
  // the same steps, which is what makes the ids come out alike.
  const auto gang = [&] {
    rig.command(proto::cmd::AddControlStrip{});
    const auto g = rig.state().strips.back().id;
    rig.command(proto::cmd::SetGang{g, proto::gang::Slot{0}, true});
    std::vector<proto::StripId> ids;
    for (int i = 0; i < 3; ++i) {
      rig.command(proto::cmd::AddStrip{proto::Width::Mono});
      proto::Strip s = rig.state().strips.back();
      s.inserts = {eq};
      s.groups = {g};
      rig.command(proto::cmd::SetStrip{s});
      ids.push_back(s.id);
    }
    for (const auto id : ids) {
      rig.command(proto::cmd::WatchParams{id, 0});
      rig.post(req::HostSaid{id.value, rig.member(id), shm::from_host::Params{0, eq, {gain}, 40}});
    }
    rig.run_inbox();
    return ids;
  };
  // The strips that were sent a parameter since the last look.
  const auto sent = [&](const std::vector<proto::StripId>& ids) {
    std::vector<std::uint32_t> out;
    for (const auto& h : rig.hosts)
      for (const auto& c : std::exchange(h->got, {}))
        if (const auto* t = std::get_if<sandbox::ctl::To>(&c))
          if (std::holds_alternative<shm::to_host::SetParam>(t->msg))
            for (const auto id : ids)
              if (rig.member(id) == t->member) out.push_back(id.value);
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto first = gang();
  // Notes a spread that also set `first[0]`, the strip whose host reports in the next session.
  rig.command(proto::cmd::SetParam{first[1], 0, 7, proto::param_set::Normalized{0.25}});
  ASSERT_EQ(sent(first).size(), 3u);

  rig.command(proto::cmd::NewSession{});
  const auto ids = gang();
  // If the ids differed, a leftover note would match none of the new strips and the test would
  // pass without proving anything.
  ASSERT_EQ(ids, first) << "the new session's strips take the same ids";
  (void)sent(ids);
  rig.post(req::HostSaid{ids[0].value, rig.member(ids[0]),
                         shm::from_host::ParamValues{0, eq, {{7, 0.75, "v"}}}});
  rig.run_inbox();
  // Only the two peers are sent the value; the reporting strip's own plug-in already has it. Had
  // the old note stayed, the report would have passed for an echo and reached nobody.
  EXPECT_EQ(sent(ids), (std::vector<std::uint32_t>{ids[1].value, ids[2].value}));
}

// ----- settings captures -----

TEST(OwnerPool, CapturesAreLoggedFirstAndWhenSlowAndAGlideIsChecked) {
  CardOwner rig({.pool = true});
  rig.open();
  const auto id = rig.strip(kDelay);
  test::LogCapture logs;
  const auto capture = [&](const std::string& text, std::uint32_t us) {
    rig.post(req::HostSaid{id.value, rig.member(id),
                           shm::from_host::State{0, kDelay[0].value(), blob(text), us}});
    rig.run_inbox();
  };
  const auto count = [&](std::string_view text) {
    std::size_t n = 0;
    for (const auto& m : logs.messages()) n += m.find(text) != std::string::npos;
    return n;
  };
  struct Row {
    std::uint32_t us;
    std::size_t logged;  // captures logged so far
  };
  // `logged` is a running total. The first capture is logged although it took only 10 µs; after it
  // only one over 5000 µs is, so 5000 adds nothing and 5001 does.
  for (const auto& row : std::vector<Row>{{10, 1}, {5000, 1}, {5001, 2}, {10, 2}}) {
    // The same settings each time, so it is the first capture or its duration that gets a line,
    // not a change of content.
    capture("a", row.us);
    EXPECT_EQ(count("plugin settings captured"), row.logged) << row.us;
  }

  // A glide towards the kept settings: the next capture that equals them lands it, once.
  rig.post(req::HostSaid{id.value, rig.member(id), shm::from_host::Glided{0, kDelay[0].value(), 3}});
  rig.run_inbox();
  // The settings kept from the rows above are "a", so this capture equals what the glide was
  // heading for.
  capture("a", 10);
  EXPECT_EQ(count("glide landed: blob equal"), 1u);
  capture("a", 10);
  // The shorter text is searched for, so a second landing would be found however its line ended.
  EXPECT_EQ(count("glide landed"), 1u) << "the glide entry went with the first capture";
}

}  // namespace
}  // namespace engine
