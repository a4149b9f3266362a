// The pool on a hand-moved clock with stub hosts: placement through the layout pass, the
// supervision tick, crashes, restarts and re-enabling.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "src/engine/sandbox/pool.hpp"
#include "src/engine/testing/log_capture.hpp"

namespace engine::sandbox {
namespace {

using namespace std::chrono_literals;
// The manual clock counts nanoseconds, so this is one second; advance_ms multiplies by 1,000,000
// for the same reason. Fixture starts the clock at 1000 of these, well away from zero.
constexpr std::uint64_t kSec = 1000000000ull;

// Stub hosts: every process records its command line and the messages its control task got.
struct StubProc {
  // Holds the executable, the launcher's own arguments and the host's options in command-line
  // order, which lets a test check the first or last argument by position.
  std::vector<std::string> argv;
  std::vector<Ctl> got;
  // Set by a test to imitate a control task that has ended: the spawner's send then returns false
  // and records nothing, so the pool finds out only when it next tries to send.
  bool gone = false;
  bool closed = false;
  // Unwraps two variants: an entry must first be a ctl::To, so Tempo and Attach are skipped, and
  // its msg must then hold a T. Arrival order is kept, so back() is the latest. The member is not
  // looked at, so the messages of strips sharing a process come out mixed.
  template <class T>
  std::vector<T> to() const {  // the ToHost messages of one kind
    std::vector<T> out;
    for (const auto& c : got)
      if (const auto* t = std::get_if<ctl::To>(&c))
        if (const auto* m = std::get_if<T>(&t->msg)) out.push_back(*m);
    return out;
  }
};

proto::InsertKind vst3(const std::string& path) {
  return proto::insert::Vst3{.path = path};
}
proto::InsertKind delay(std::uint32_t n) {
  return proto::insert::TestDelay{n};
}

// Fills the component stream only and leaves the controller stream at its default, which is why
// text_of on the component is enough to tell two blobs apart.
proto::StateBlob blob(const std::string& text) {
  return {proto::BlobStream::of_bytes({text.begin(), text.end()}), {}};
}
// A stream whose bytes can't be had reads as "?", so a comparison fails with a visible value
// instead of dereferencing nothing.
std::string text_of(const proto::BlobStream& b) {
  const auto bytes = b.bytes();
  return bytes ? std::string(bytes->begin(), bytes->end()) : "?";
}

// One delay insert by default, so the strip has a chain to place. Block size and process choice
// stay at their defaults until a test sets them.
proto::Strip strip(std::uint32_t id, proto::Inserts inserts = {delay(1)}) {
  proto::Strip s;
  s.id = proto::StripId{id};
  s.name = "S" + std::to_string(id);
  s.inserts = std::move(inserts);
  return s;
}

// Owns the state the pool is driven with and the stub processes it starts. The pool keeps a
// pointer to the clock and callbacks that capture this, so a Fixture must stay where it was built.
// The pool is declared last and so destroyed first, while everything it points to still exists.
struct Fixture {
  rt::ManualClock clock{1000 * kSec};
  // Grows by one per successful spawn and is not trimmed when a process goes. Process numbers
  // start at 1 in the same order, so process n is procs[n - 1], as several tests rely on.
  std::vector<std::shared_ptr<StubProc>> procs;
  // While set, the spawner returns this text as its error and adds no process.
  std::optional<std::string> fail;
  bool replaced = false;
  std::set<std::string> intel_paths;
  proto::MixerState state;
  std::unique_ptr<Pool> pool;

  // The block here is the device's, passed in the Open state. A plugin block comes from
  // state.block_size or the strip's plugin_block, and the gather is their ratio: 256 over a device
  // block of 64 gives gather 4.
  explicit Fixture(LaneSettings lanes = {}, std::uint32_t block = 64) {
    state.device = proto::DeviceInfo{"coreaudio:dev-1", "Dev"};
    state.device_state = proto::device_state::Open{48000, 2, 2, block};
    PoolConfig cfg;
    cfg.clock = &clock;
    cfg.launcher = HostLauncher{"/engine", {}};
    cfg.lanes = lanes;
    cfg.sweep_stale = false;
    cfg.exe_replaced = [this] { return replaced; };
    cfg.intel_only = [this](const std::string& p) { return intel_paths.contains(p); };
    // The stub is shared by procs and by both callbacks, so it stays valid for whichever of them
    // lives longest, and a test can still read the messages of a process the pool has dropped.
    cfg.spawner = [this](const std::vector<std::string>& argv) -> Result<Spawned> {
      if (fail) return tl::unexpected(*fail);
      auto p = std::make_shared<StubProc>();
      p->argv = argv;
      procs.push_back(p);
      Spawned s;
      s.send = [p](Ctl m) {
        if (p->gone) return false;
        p->got.push_back(std::move(m));
        return true;
      };
      s.close = [p] { p->closed = true; };
      return s;
    };
    pool = std::make_unique<Pool>(std::move(cfg));
  }
  void add(proto::Strip s) { state.strips.push_back(std::move(s)); }
  proto::Strip& at(std::uint32_t id) {
    return *proto::find_strip(state.strips, proto::StripId{id});
  }
  // The tag 7 is the same on each call, so the pool sees one unchanged device.
  // ClosedDeviceKeepsChainsThatStillHaveInserts passes 8 directly to stand for a new one.
  void reconcile() { pool->reconcile(state, 7, false); }
  void tick() { pool->tick(state); }
  void advance_ms(std::uint64_t ms) { clock.advance(ms * 1000000ull); }
  std::uint64_t process_of(std::uint32_t id) {
    return pool->sandboxes().at(proto::StripId{id}).process;
  }
  // Dereferences without a check, so the strip must be placed. A crash, restart or fresh placement
  // gives the strip another sandbox: take the reference again afterwards rather than keep an old
  // one.
  Sandbox& sb(std::uint32_t id) { return *pool->sandbox(proto::StripId{id}); }
  bool placed(std::uint32_t id) { return pool->sandboxes().contains(proto::StripId{id}); }
  std::string last_notice() { return pool->notices().empty() ? "" : pool->notices().back(); }
};

// Strips 1 to 4 each open a process, and strip 5 joins the first. That is why process 1 receives
// two chains although only four processes exist.
TEST(Pool, PlacesChainsOnProcessesAsTheStateAsks) {
  // processes_wanted 4: the first four chains open four processes, the fifth joins one.
  Fixture f;
  f.state.plugin_processes = 4;
  for (std::uint32_t i = 1; i <= 5; ++i) f.add(strip(i));
  f.reconcile();
  ASSERT_EQ(f.pool->sandboxes().size(), 5u);
  EXPECT_EQ(f.pool->processes().size(), 4u);
  EXPECT_TRUE(f.pool->take_handles_changed());
  // The host's command line, exactly; a new process hears 120 bpm when no tempo was set.
  const auto& p1 = *f.procs[0];
  // The uid is the device id without its "coreaudio:" prefix. The strip asks for no plugin block,
  // so the gather is 1. The whole list is compared, so an added, dropped or reordered option fails
  // here.
  EXPECT_EQ(p1.argv, (std::vector<std::string>{
                         "/engine", "--plugin-host", "--uid", "dev-1", "--word",
                         "/cv-" + std::to_string(::getpid()) + "-p1", "--block", "64", "--rate",
                         "48000", "--gather", "1", "--proto", "223", "--segment", "229752"}));
  ASSERT_GE(p1.got.size(), 3u);
  // Order matters in this and the next checks: the tempo is the first message, the attach the
  // second, and the chain follows. DroppedRecordsWaitForTheAudioSide also reads the attach at
  // index 1.
  EXPECT_EQ(std::get<ctl::Tempo>(p1.got[0]).bpm, 120.0f);
  const auto& attach = std::get<ctl::Attach>(p1.got[1]);
  EXPECT_EQ(attach.shm, "/cv-" + std::to_string(::getpid()) + "-" + std::to_string(attach.member));
  EXPECT_EQ(attach.gather, 1u);
  // The first chain goes with the attach.
  ASSERT_EQ(p1.to<shm::to_host::Chain>().size(), 2u);  // strips 1 and 5 share it
  EXPECT_EQ(p1.to<shm::to_host::Chain>()[0].inserts, f.at(1).inserts);
}

// The plugin block of 128 over the device's 64 is gather 2, and 128 frames at 48 kHz last 2666 µs.
// A cost of 700 µs is about 26% of that, enough to be kept apart, while the unmeasured strip 1
// stays on a process that can be shared.
TEST(Pool, HeavyChainsRunAlone) {
  // A chain measured at 700 µs per 128 frames at gather 2 (period 2666 µs) runs alone.
  Fixture g;
  g.state.block_size = 128;
  g.add(strip(1));
  g.add(strip(2));
  // The cost has to be known before reconcile, since the placement made there is the one the test
  // looks at.
  g.pool->set_cost(proto::StripId{2}, {700, 128});
  g.reconcile();
  EXPECT_NE(g.process_of(1), g.process_of(2));
  EXPECT_TRUE(g.pool->processes().at(g.process_of(2)).alone);
  EXPECT_FALSE(g.pool->processes().at(g.process_of(1)).alone);
}

// A count set by the user wins over the automatic one: set 2 with auto 5 gives 2. Set 0 turns
// sharing off and wants 0 shared processes. With nothing set the automatic count is used, but an
// automatic 0 still gives 1.
TEST(Pool, ProcessCountSettingsAndSharingOff) {
  struct Row {
    std::optional<std::uint8_t> set;
    std::uint8_t autos;
    bool sharing;
    std::uint32_t wanted;
  };
  for (const Row& r : {Row{0, 3, false, 0}, Row{std::nullopt, 0, true, 1},
                       Row{std::nullopt, 3, true, 3}, Row{2, 5, true, 2}}) {
    Fixture f;
    f.state.plugin_processes = r.set;
    f.state.plugin_processes_auto = r.autos;
    f.reconcile();
    EXPECT_EQ(f.pool->sharing(), r.sharing);
    EXPECT_EQ(f.pool->processes_wanted(), r.wanted);
  }
  // Sharing off: every chain its own process.
  Fixture f;
  f.state.plugin_processes = 0;
  for (std::uint32_t i = 1; i <= 3; ++i) f.add(strip(i));
  f.reconcile();
  EXPECT_EQ(f.pool->processes().size(), 3u);
}

// A block of 256 over 64 is gather 4. Different offsets make the processes start their gathered
// work on different device blocks instead of all on the same one.
TEST(Pool, StaggersGatheringProcesses) {
  // Three gather-4 processes at offsets 0, 1, 2; two gather-2 ones at 0 and 1.
  Fixture f;
  f.state.plugin_processes = 0;
  f.state.block_size = 256;
  for (std::uint32_t i = 1; i <= 3; ++i) f.add(strip(i));
  f.reconcile();
  std::vector<std::uint32_t> offsets;
  // A process without an offset reads as 99, which no expected list contains, so a missing offset
  // fails the comparison instead of throwing.
  for (const auto& [n, p] : f.pool->processes()) offsets.push_back(p.offset.value_or(99));
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(f.sb(1).rt->gather, 4u);
  EXPECT_TRUE(f.sb(1).rt->defer_wake);  // gather wake mode with a gather of 2 or more
}

// With 128 over 64 the gather is 2, leaving just offsets 0 and 1. The second strip's process takes
// 1, and the sandbox's real-time record must carry the same value as the process entry.
TEST(Pool, StaggersGather2NextToOffset0) {
  Fixture g;
  g.state.plugin_processes = 0;
  g.state.block_size = 128;
  g.add(strip(1));
  g.add(strip(2));
  g.reconcile();
  EXPECT_EQ(g.pool->processes().at(g.process_of(2)).offset, 1u);
  EXPECT_EQ(g.sb(2).rt->slot_offset, 1u);
}

// Whether asking for an own process interrupts the sound depends on the present process: one that
// holds only this strip and has no lane class is simply marked alone, otherwise the chain is
// retired and placed again.
TEST(Pool, OwnProcessKeptAloneOrMovedOut) {
  // One strip on its shared process: marked alone, no restart.
  {
    Fixture f;
    f.add(strip(1));
    f.reconcile();
    f.at(1).own_process = true;
    f.reconcile();
    EXPECT_TRUE(f.pool->processes().at(f.process_of(1)).alone);
    EXPECT_TRUE(f.pool->retired().empty());
  }
  // Three strips share it: retired and placed afresh alone.
  {
    Fixture f;
    for (std::uint32_t i = 1; i <= 3; ++i) f.add(strip(i));
    f.reconcile();
    ASSERT_EQ(f.pool->processes().size(), 1u);
    // Strips 1 to 3 share a process here, so strip 2 can't have it to itself. Only strip 2's chain
    // is retired; strip 1 stays where it is.
    f.at(2).own_process = true;
    f.reconcile();
    EXPECT_EQ(f.pool->retired().size(), 1u);
    EXPECT_NE(f.process_of(2), f.process_of(1));
    EXPECT_TRUE(f.pool->processes().at(f.process_of(2)).alone);
    EXPECT_EQ(f.last_notice(),
              "S2: moving to a plugin process of its own: inserts restarting, muted until they run "
              "again");
  }
  // Under the lane class a gather-2 process is left even when the strip is alone on it.
  {
    LaneSettings lanes;
    // The lane class goes to the host as the last argument, so argv.back() shows whether a process
    // was started with it. The gather of 2 comes from 128 over 64.
    lanes.e_lanes = "utility";
    Fixture f(lanes);
    f.state.block_size = 128;
    f.add(strip(1));
    f.reconcile();
    EXPECT_EQ(f.procs[0]->argv.back(), "utility");
    f.at(1).own_process = true;
    f.reconcile();
    // Contrast with the first case: the strip is also alone on its process here, but that process
    // was started with the class, which an own process may not have. Marking it is not enough, so
    // it is retired.
    EXPECT_EQ(f.pool->retired().size(), 1u);
    EXPECT_NE(f.procs.back()->argv.back(), "utility");  // an own process never gets the class
  }
}

// A new plugin block changes the gather, which is fixed when a process is started: 256 over 64 is
// 4 where it was 1. The chain therefore has to be restarted, and that needs an executable that can
// still be launched.
TEST(Pool, PluginBlockChangeRestartsOrOnlyTellsWhenReplaced) {
  Fixture f;
  f.add(strip(1));
  f.reconcile();
  f.at(1).plugin_block = 256;
  f.reconcile();
  EXPECT_EQ(f.sb(1).spec.gather, 4u);
  EXPECT_EQ(f.pool->retired().size(), 1u);
  EXPECT_NE(std::find(f.pool->notices().begin(), f.pool->notices().end(),
                      "S1: plugin block 256: inserts restarting, muted until they run again"),
            f.pool->notices().end());
  // With the executable replaced: told once, nothing stopped, nothing new placed.
  f.replaced = true;
  // Cleared so the count below covers only what is said after the executable was replaced;
  // reconciling twice then shows that the notice is given once and not on each pass.
  f.pool->notices().clear();
  f.at(1).plugin_block = 64;
  f.reconcile();
  f.reconcile();
  // A plugin block of 64 would be gather 1. The spec still says 4, so the old chain really plays
  // on.
  EXPECT_EQ(f.sb(1).spec.gather, 4u);
  EXPECT_EQ(
      std::count(
          f.pool->notices().begin(), f.pool->notices().end(),
          "S1: Corvalune was updated: restart the engine for the new plugin block (Settings › "
          "Engine); the old one plays on"),
      1);
  f.add(strip(2, {delay(1), std::nullopt, vst3("/x.vst3")}));
  f.reconcile();
  EXPECT_FALSE(f.placed(2));
  EXPECT_EQ(f.last_notice(),
            "Corvalune was updated: restart the engine (Settings › Engine) to start inserts");
  // The unplaced strip 2 gets an error for each filled slot: slot 0 and slot 2, but not the empty
  // slot 1. Strip 1 adds nothing because no host has reported its plug-in loaded, which makes two
  // entries.
  const auto& l = f.pool->loaded();
  EXPECT_EQ(l.size(), 2u);
  EXPECT_EQ(l.at({proto::StripId{2}, 2}).second.error(),
            "Corvalune was updated: restart the engine");
}

// The wait is counted from the failed attempt and ends at exactly 5 s: a reconcile at 4000 ms
// places nothing, the one at 5000 ms does.
TEST(Pool, FailedStartRetriesAfterFiveSeconds) {
  Fixture f;
  f.fail = "spawn: no such file";
  f.add(strip(1));
  f.reconcile();
  EXPECT_FALSE(f.placed(1));
  // The spawner works again from here on, so it is the waiting time and not another failure that
  // keeps the strip unplaced at 4 s.
  f.fail.reset();
  f.advance_ms(4000);
  f.reconcile();
  EXPECT_FALSE(f.placed(1));
  f.advance_ms(1000);
  f.reconcile();
  EXPECT_TRUE(f.placed(1));
}

// Removal has two steps. The host is sent an empty chain at once and the strip's saved settings
// and faults are forgotten, but the sandbox stays for 1000 ms: still placed at 999, gone at 1000.
TEST(Pool, LosingInsertsEmptiesThenStopsTheChain) {
  Fixture f;
  f.add(strip(1, {vst3("/a.vst3")}));
  f.reconcile();
  const auto member = f.sb(1).member;
  f.pool->store_state(proto::StripId{1}, 0, vst3("/a.vst3"), blob("c"));
  // Gives the strip a fault record, so that the null check on faults further down shows the record
  // being removed and not merely absent from the start.
  f.pool->crashed(f.state, proto::StripId{1}, "x", 1);
  f.reconcile();
  ASSERT_TRUE(f.placed(1));
  // A list holding only an empty slot counts as having no inserts, just like an empty list.
  f.at(1).inserts = {std::nullopt};
  f.reconcile();
  auto chains = f.procs.back()->to<shm::to_host::Chain>();
  EXPECT_TRUE(chains.back().inserts.empty());  // emptied at once
  EXPECT_TRUE(f.pool->states().empty());
  EXPECT_EQ(f.pool->faults(proto::StripId{1}), nullptr);
  f.advance_ms(999);
  f.reconcile();
  EXPECT_TRUE(f.placed(1));
  f.advance_ms(1);
  f.reconcile();
  EXPECT_FALSE(f.placed(1));
  (void)member;
}

// Saved settings are stored under strip and slot together with the plug-in kind. When the inserts
// change, reconcile pairs blobs with slots of the same kind. A blob whose slot still holds its
// kind stays put; the others go to new slots of that kind in slot order.
TEST(Pool, SettingsFollowInsertsThatMove) {
  struct Row {
    const char* name;
    proto::Inserts before, after;
    std::vector<std::pair<std::uint8_t, std::string>> blobs_after;  // slot → component
  };
  const auto a = vst3("/a.vst3"), b = vst3("/b.vst3");
  // Each blob is named after its kind and the slot it was stored in. In the last row a0 and a1
  // lose slots 0 and 1, and the kind returns in 2 and 4, so a0 goes to 2 and a1 to 4. The b in
  // slot 3 has no blob to take.
  const std::vector<Row> rows{
      {"1 → 3", {delay(1), a}, {delay(1), std::nullopt, std::nullopt, a}, {{3, "a1"}}},
      {"swap", {a, b}, {b, a}, {{0, "b1"}, {1, "a0"}}},
      {"same kind swap", {a, a}, {a, a}, {{0, "a0"}, {1, "a1"}}},
      // Slots 0 and 1 emptied, two inserts of that kind arrive in 2 and 4: slot order.
      {"orphans in order", {a, a}, {std::nullopt, std::nullopt, a, b, a}, {{2, "a0"}, {4, "a1"}}},
  };
  for (const auto& r : rows) {
    Fixture f;
    f.add(strip(1, r.before));
    // The pool has not been shown the earlier insert list: it knows what sat in a slot only from
    // the kind passed to store_state. Slots that are empty or hold a test delay get no blob.
    for (std::size_t i = 0; i < r.before.size(); ++i)
      if (r.before[i] && r.before[i]->vst3())
        f.pool->store_state(
            proto::StripId{1}, static_cast<std::uint8_t>(i), *r.before[i],
            blob((r.before[i]->vst3()->path == "/a.vst3" ? "a" : "b") + std::to_string(i)));
    f.at(1).inserts = r.after;
    f.reconcile();
    std::vector<std::pair<std::uint8_t, std::string>> got;
    for (const auto& [k, v] : f.pool->states())
      got.emplace_back(k.second, text_of(v.second.component));
    EXPECT_EQ(got, r.blobs_after) << r.name;
  }
}

// Two crashes less than 60 s apart mute the strip; exactly 60 s apart do not. Each crash is
// compared with the one before it: at 0, 70 and 100 s the first gap of 70 s is harmless and the
// second of 30 s mutes.
TEST(Pool, CrashesIsolateThenMute) {
  struct Row {
    const char* name;
    std::vector<std::uint64_t> at_ms;  // crash instants from the start
    bool muted;
  };
  for (const Row& r : std::vector<Row>{{"59 s apart", {0, 59000}, true},
                                       {"60 s apart", {0, 60000}, false},
                                       {"70 + 30 s", {0, 70000, 100000}, true},
                                       {"70 s only", {0, 70000}, false}}) {
    Fixture f;
    f.add(strip(1));
    f.add(strip(2));
    f.reconcile();
    std::uint64_t t = 0;
    for (const auto ms : r.at_ms) {
      // The instants are counted from the start, so the clock moves by the difference: for 0,
      // 70000, 100000 it advances 0, 70000 and then 30000 ms.
      f.advance_ms(ms - t);
      t = ms;
      f.pool->crashed(f.state, proto::StripId{1}, "exited, exit status: 1", 1);
      // Places the strip again between crashes, so the next one hits a running chain. After the
      // muting crash the same call must leave the strip out.
      f.reconcile();
    }
    const auto* faults = f.pool->faults(proto::StripId{1});
    ASSERT_NE(faults, nullptr);
    EXPECT_EQ(faults->mute.has_value(), r.muted) << r.name;
    EXPECT_EQ(f.placed(1), !r.muted) << r.name;
    if (!r.muted) {
      // A fresh chain after a crash runs on a process of its own for 60 s.
      EXPECT_TRUE(f.pool->processes().at(f.process_of(1)).alone) << r.name;
      EXPECT_EQ(f.last_notice(),
                "S1: the insert crashed (exited, exit status: 1): muted while it restarts");
    } else {
      EXPECT_EQ(f.last_notice(),
                "S1: the insert crashed twice within a minute: muted until re-enabled");
    }
  }
  // 60 s later the strip's next placement may share again.
  Fixture f;
  f.add(strip(1));
  f.add(strip(2));
  f.reconcile();
  f.pool->crashed(f.state, proto::StripId{1}, "x", 1);
  // No reconcile runs between the crash and this step, so the strip has no sandbox until 60 s have
  // passed. Its placement then finds the time alone already over and joins strip 2.
  f.advance_ms(60000);
  f.reconcile();
  EXPECT_EQ(f.process_of(1), f.process_of(2));
  EXPECT_EQ(f.pool->events().size(), 1u);
  // A reported crash leaves one event of kind 1. Other tests see kind 2 for a member the tick
  // gives up on, 3 for a restart and 4 for late blocks, where the last field carries the count.
  EXPECT_EQ(f.pool->events()[0], (PoolEvent{proto::StripId{1}, 1, 0}));
}

// A refusal mutes the strip without waiting for a second one, and a plain reconcile does not lift
// it. A crash report or a different plug-in in the slot does: the fault record is still there, but
// its mute is empty.
TEST(Pool, RefusalMuteLiftedByACrashOrAnotherPlugin) {
  const auto a = vst3("/a.vst3");
  for (const bool by_crash : {true, false}) {
    Fixture f;
    f.add(strip(1, {a}));
    f.reconcile();
    // The refusal names the member it comes from, so the number has to be read while the strip is
    // still placed.
    const auto m = f.sb(1).member;
    f.pool->settings_refused(f.state.strips, proto::StripId{1}, m, 0, a, "bad");
    EXPECT_EQ(f.last_notice(),
              "S1: insert 1 didn't accept its saved settings (bad): muted until re-enabled "
              "(then at its defaults)");
    EXPECT_FALSE(f.placed(1));  // muted: its chain goes at once
    f.reconcile();
    EXPECT_FALSE(f.placed(1));
    if (by_crash)
      f.pool->crashed(f.state, proto::StripId{1}, "x", 1);
    else
      f.at(1).inserts = {vst3("/b.vst3")};
    f.reconcile();
    EXPECT_TRUE(f.placed(1));
    EXPECT_FALSE(f.pool->faults(proto::StripId{1})->mute.has_value());
  }
}

// The refusal notice already said that the insert returns at its defaults. Re-enabling therefore
// drops the refused blob and lifts the mute without saying anything more, and the notice count
// taken after the refusal stays the same.
TEST(Pool, ReenableAfterARefusalForgetsThatSlotQuietly) {
  Fixture f;
  const auto a = vst3("/a.vst3");
  f.add(strip(1, {a}));
  f.pool->store_state(proto::StripId{1}, 0, a, blob("refused"));
  f.reconcile();
  f.pool->settings_refused(f.state.strips, proto::StripId{1}, f.sb(1).member, 0, a, "bad");
  const auto notices = f.pool->notices().size();
  f.pool->reenable(f.state.strips, proto::StripId{1});
  EXPECT_TRUE(f.pool->states().empty());
  EXPECT_EQ(f.pool->notices().size(), notices);
  EXPECT_FALSE(f.pool->faults(proto::StripId{1})->mute.has_value());
}

// Loading lists the slots whose plug-in has not reported yet. Both crashes come while slot 2 is
// still in it, so its saved settings are the suspect, and re-enabling drops them before the chain
// is placed again. Notices count inserts from 1, hence "insert 3".
TEST(Pool, ReenableForgetsTheSlotThatCrashedWhileLoading) {
  Fixture f;
  const auto a = vst3("/a.vst3");
  f.add(strip(1, {delay(1), std::nullopt, a}));
  f.pool->store_state(proto::StripId{1}, 2, a, blob("blob"));
  f.reconcile();
  // Only the VST3 slot is waited for; the test delay in slot 0 and the empty slot 1 are not in the
  // list.
  EXPECT_EQ(f.sb(1).loading, (std::vector<std::uint8_t>{2}));
  const auto first = f.procs[0]->to<shm::to_host::Chain>();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(text_of(first[0].states[2]->component), "blob");
  f.pool->crashed(f.state, proto::StripId{1}, "x", 1);
  f.reconcile();
  f.pool->crashed(f.state, proto::StripId{1}, "x", 1);
  f.reconcile();
  EXPECT_FALSE(f.placed(1));
  const auto changes = f.pool->changes();
  f.pool->reenable(f.state.strips, proto::StripId{1});
  EXPECT_EQ(f.last_notice(),
            "S1: insert 3 crashed while loading its saved settings: it comes back at its defaults");
  EXPECT_TRUE(f.pool->states().empty());
  // Forgetting the blob counts as one change.
  EXPECT_EQ(f.pool->changes(), changes + 1);
  f.reconcile();
  EXPECT_TRUE(f.placed(1));
  // The chain now runs in a later process than the first, so the stub is looked up by its process
  // number, which is one more than its index.
  const auto chains = f.procs[f.process_of(1) - 1]->to<shm::to_host::Chain>();
  EXPECT_FALSE(chains.back().states[2].has_value());
}

// With open editors, the host gets a Place and then a CloseEditor for one slot before the next
// slot is handled. When the executable has been replaced, restart only leaves a notice and the
// chain stays placed, since no new process could take it over.
TEST(Pool, RestartClosesEditorsFirstAndRespectsAReplacedExecutable) {
  Fixture f;
  f.add(strip(1));
  f.reconcile();
  // Written straight into the sandbox as if the host had reported the editors. Slot 1 is left out
  // to show that only slots with an editor get messages.
  f.sb(1).editors = {{0, proto::EditorState::Embedded}, {2, proto::EditorState::Floating}};
  auto& p = *f.procs[0];
  const auto before = p.got.size();
  f.pool->restart(f.state.strips, proto::StripId{1});
  std::vector<std::string> order;
  for (std::size_t i = before; i < p.got.size(); ++i)
    if (const auto* t = std::get_if<ctl::To>(&p.got[i])) {
      if (const auto* pl = std::get_if<shm::to_host::Place>(&t->msg))
        order.push_back("place " + std::to_string(pl->slot));
      if (const auto* c = std::get_if<shm::to_host::CloseEditor>(&t->msg))
        order.push_back("close " + std::to_string(c->slot));
    }
  EXPECT_EQ(order, (std::vector<std::string>{"place 0", "close 0", "place 2", "close 2"}));
  EXPECT_EQ(f.last_notice(), "S1: inserts restarting: muted until they run again");
  EXPECT_EQ(f.pool->events().back(), (PoolEvent{proto::StripId{1}, 3, 0}));
  f.reconcile();
  ASSERT_TRUE(f.placed(1));
  f.replaced = true;
  f.pool->restart(f.state.strips, proto::StripId{1});
  EXPECT_EQ(f.last_notice(),
            "S1: Corvalune was updated: restart the engine instead (Settings › Engine)");
  EXPECT_TRUE(f.placed(1));
}

// Three time limits of the tick: a retired chain is dropped at 1000 ms exactly, while a member
// that never becomes ready survives at 5000 ms and is given up at 5001.
TEST(Pool, TickDropsRetiredIdleAndDeadMembers) {
  Fixture f;
  f.add(strip(1));
  f.add(strip(2));
  f.reconcile();
  // A retired chain plays on for a second.
  f.pool->restart(f.state.strips, proto::StripId{1});
  f.advance_ms(900);
  f.tick();
  EXPECT_EQ(f.pool->retired().size(), 1u);
  f.advance_ms(100);
  f.tick();
  EXPECT_TRUE(f.pool->retired().empty());
  // A member that never sets up is given up after more than 5 s.
  f.reconcile();
  // Strip 2 was placed a second earlier than the new strip 1. Without this it would pass the 5 s
  // limit first and be given up as well.
  f.sb(2).rt->segment->ready = 1;
  f.advance_ms(5000);
  f.tick();
  EXPECT_TRUE(f.placed(1));
  f.advance_ms(1);
  f.tick();
  EXPECT_FALSE(f.placed(1));
  EXPECT_TRUE(f.placed(2));
  EXPECT_EQ(f.pool->notices().back(),
            "S1: the insert crashed (not set up after 5 s): muted while it restarts");
  EXPECT_EQ(f.pool->events().back().kind, 2);
}

// A host counts as stalled only if the engine keeps giving it chunks and none is completed for
// more than 2 s. Four steps of 500 ms make exactly 2000 and are tolerated; the fifth makes 2500
// and the chain is reported crashed.
TEST(Pool, TickFindsStalledHostsButNotIdleOnes) {
  Fixture f;
  f.add(strip(1));
  f.reconcile();
  auto& seg = *f.sb(1).rt->segment;
  seg.ready = 1;
  f.tick();
  // The engine keeps writing chunks; no completion: reported after more than 2 s.
  for (int i = 0; i < 4; ++i) {
    // Plays the engine's part by counting one more chunk written. Nothing in this test marks a
    // chunk as completed.
    seg.seq += 1;
    f.advance_ms(500);
    f.tick();
  }
  EXPECT_TRUE(f.placed(1));
  seg.seq += 1;
  f.advance_ms(500);
  f.tick();
  EXPECT_FALSE(f.placed(1));
  EXPECT_EQ(f.pool->notices().back(),
            "S1: the insert crashed (stopped processing for 2 s): muted while it restarts");
  // The strip was the only member, so its process goes in the same tick and the stub sees its
  // close callback called.
  EXPECT_TRUE(f.pool->processes().empty());
  EXPECT_TRUE(f.procs[0]->closed);
  // The engine stops writing: the watchdog restarts instead of firing.
  f.reconcile();
  // The fresh placement has a segment of its own, so the reference has to be taken again. This
  // time seq stays still for 5 s, and an engine that writes nothing must not make the host look
  // stalled.
  auto& seg2 = *f.sb(1).rt->segment;
  seg2.ready = 1;
  for (int i = 0; i < 10; ++i) {
    f.advance_ms(500);
    f.tick();
  }
  EXPECT_TRUE(f.placed(1));
}

// The second is counted from when the last chain stopped, and an arriving member cancels it. The
// chain stops at 1000 ms and strip 2 joins at 1500, so at 2100 the process lives on although more
// than a second has passed. Emptied again, it stays at 999 ms and goes at 1000.
TEST(Pool, IdleProcessGoesAfterASecondUnlessAMemberArrives) {
  Fixture f;
  f.add(strip(1));
  f.reconcile();
  f.at(1).inserts.clear();
  f.reconcile();
  f.advance_ms(1000);
  f.reconcile();  // the chain stops
  ASSERT_FALSE(f.placed(1));
  f.tick();
  f.advance_ms(500);
  f.add(strip(2));
  f.reconcile();  // joins the empty process
  f.advance_ms(600);
  f.tick();
  EXPECT_EQ(f.pool->processes().size(), 1u);
  f.at(2).inserts.clear();
  f.reconcile();
  f.advance_ms(1000);
  f.reconcile();
  f.tick();
  f.advance_ms(999);
  f.tick();
  EXPECT_EQ(f.pool->processes().size(), 1u);
  f.advance_ms(1);
  f.tick();
  EXPECT_TRUE(f.pool->processes().empty());
}

// The device block is 32 and the plugin block 64, so the gather is 2 and one plugin block lasts 64
// / 48000 = 1.33 ms. A turnaround of 1500 µs doesn't fit, and the notice recommends 256 frames,
// which last 5.33 ms.
TEST(Pool, LateNoticesAreSpacedAndNameTheFix) {
  // 48 kHz, device block 32, gather 2, worst turnaround 1.5 ms on a shared process.
  Fixture f({}, 32);
  f.add(strip(1, {vst3("/slow.vst3")}));
  f.add(strip(2));
  f.state.plugin_processes = 1;
  f.at(1).plugin_block = 64;
  f.at(2).plugin_block = 64;
  f.reconcile();
  ASSERT_EQ(f.process_of(1), f.process_of(2));
  f.sb(1).rt->segment->ready = 1;
  f.sb(2).rt->segment->ready = 1;
  const auto m = f.sb(1).member;
  // Adopts the strip's first chain, so the late blocks counted below belong to a chain that is
  // running.
  f.pool->running(f.state, proto::StripId{1}, m, {1, 0, 1, {}, 0});
  f.advance_ms(2000);
  auto& seg = *f.sb(1).rt->segment;
  // These play the host's part: 1500 µs appears as 1.50 ms, and 900 µs in slot 0 as 0.90 ms under
  // the plug-in's name, taken from its file name. The test sets no cost for S2, yet the notice
  // names it with 0.10 ms.
  seg.busy_max_us = 1500;
  seg.slot_max_us[0] = 900;
  f.sb(1).rt->late = 3;
  f.pool->notices().clear();
  test::LogCapture logs;
  f.tick();
  EXPECT_TRUE(logs.logged("cpu_us=0 turn_us=0 plugins_us=[900] min_gap_us=0 doubled=0 gather=2"))
      << "the late line";
  ASSERT_EQ(f.pool->notices().size(), 1u);
  EXPECT_EQ(f.pool->notices()[0],
            "S1: some blocks were late: worst turnaround 1.50 ms (slowest: slow, 0.90 ms) against "
            "a 1.33 ms "
            "plugin block. Plugin block 256 recommended (5.33 ms): Edit › Inserts › Apply. It "
            "shares a plugin "
            "process with 1 other strip (heaviest: S2, 0.10 ms): Settings › Plugin Processes › "
            "Optimize lays "
            "them out again (silent for a moment), or Edit › Inserts › Process › Own on S2 keeps "
            "it away from "
            "the others.");
  EXPECT_EQ(f.pool->events().back(), (PoolEvent{proto::StripId{1}, 4, 3}));
  // 20 s later: no second notice; 31 s after the first: another. The window's 10 s line.
  f.advance_ms(20000);
  // Late blocks have to be counted anew before each tick because the previous tick took them. At
  // 20 s the count is logged but gives no notice; at 31 s after the first, a second one is given.
  f.sb(1).rt->late = 1;
  f.tick();
  EXPECT_EQ(f.pool->notices().size(), 1u);
  // Still measured_us=1500, although the first tick already reset busy_max_us to 0: the longer
  // window keeps the worst value it has seen.
  EXPECT_TRUE(
      logs.logged("turn_us=0 plugins_us=[900] min_gap_us=0 doubled=0 cpus=0x0 "
                  "measured_us=1500 suggested=256"))
      << "the 10 s line";
  f.advance_ms(11000);
  f.sb(1).rt->late = 1;
  f.tick();
  EXPECT_EQ(f.pool->notices().size(), 2u);
  // Each tick's counts are taken, never seen twice.
  EXPECT_EQ(f.sb(1).rt->late.load(), 0u);
  EXPECT_EQ(seg.busy_max_us, 0u);
  EXPECT_EQ(f.pool->costs().count(proto::StripId{1}), 0u);  // no cpu figure yet
}

// Without a turnaround figure the notice can only name the block that was missed. At 64 a bigger
// plugin block is offered; at 1024 there is no larger one to suggest, so the advice is to use
// fewer or lighter inserts.
TEST(Pool, LateNoticeFormsWithoutAMeasurement) {
  struct Row {
    std::uint32_t block;
    const char* text;
  };
  for (const Row& r :
       {Row{64,
            "S1: some blocks were late (the inserts don't fit a 64-sample block): those "
            "played dry. A bigger plugin block (Edit › Inserts) or block size helps."},
        Row{1024,
            "S1: some blocks were late (the inserts don't fit a 1024-sample block): those "
            "played dry. No bigger plugin block holds them: fewer or lighter inserts help."}}) {
    Fixture f({}, r.block);
    f.add(strip(1));
    f.reconcile();
    f.sb(1).rt->late = 1;
    f.tick();
    EXPECT_EQ(f.last_notice(), r.text);
  }
}

// A placed strip has a handle before its chain runs, with lane_a 0 to say so. The running report
// fills it in: epoch 5 becomes lane_a, latency 960 lane_b, and feed 1 lane_byte. A report with
// another member's number changes nothing.
TEST(Pool, HandlesCarryTheAdoptedChainOfThePlacedMember) {
  Fixture f;
  f.add(strip(1));
  f.reconcile();
  auto h = f.pool->handles();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h.at(proto::StripId{1}).lane_a, 0u);
  const auto m = f.sb(1).member;
  f.pool->running(f.state, proto::StripId{1}, m + 100, {5, 960, 2, {}, 1});
  EXPECT_TRUE(f.pool->held().empty());  // another member's report
  f.pool->running(f.state, proto::StripId{1}, m, {5, 960, 2, {1000, 3}, 1});
  h = f.pool->handles();
  const auto& hd = h.at(proto::StripId{1});
  EXPECT_EQ(hd.lane_a, 5u);
  EXPECT_EQ(hd.lane_b, 960u);
  EXPECT_EQ(hd.lane_byte, 1);
  EXPECT_EQ(hd.channels, 2u);
  EXPECT_EQ(hd.identity, m);
  EXPECT_EQ(hd.sandbox, f.sb(1).rt);
  // The latencies reported per slot are held to the chain's total: 1000 becomes 960, while 3 stays
  // as it is.
  EXPECT_EQ(f.pool->held().at(proto::StripId{1}).after, (std::vector<std::uint32_t>{960, 3}));
  EXPECT_EQ(f.pool->held().at(proto::StripId{1}).host, 64u);
  // The host is told which epoch was adopted.
  EXPECT_EQ(f.procs[0]->to<shm::to_host::Heard>().back().epoch, 5u);
}

// The record of a crashed chain is parked until two things hold: no handle refers to it any more,
// and the audio side has adopted a generation later than the one handed out when it left. Only
// then is its shared memory removed. adopted returns how many were released.
TEST(Pool, DroppedRecordsWaitForTheAudioSide) {
  Fixture f;
  f.add(strip(1));
  f.reconcile();
  // This copy stands for the audio side's plan and keeps the record referenced. Generation 5 is
  // late enough, but nothing is released until the copy is cleared.
  auto handles = f.pool->handles();  // what a plan holds
  const std::string name = std::get<ctl::Attach>(f.procs[0]->got[1]).shm;
  f.pool->handed(4);
  f.pool->crashed(f.state, proto::StripId{1}, "x", 1);
  EXPECT_EQ(f.pool->parked(), 1u);
  EXPECT_EQ(f.pool->adopted(5), 0u);  // the plan still holds it
  EXPECT_EQ(::access(("/dev/shm" + name).c_str(), F_OK), 0);
  handles.clear();
  // Now the reference is gone but the generation is not late enough: the chain left at 4, so 4
  // itself doesn't count and 5 does.
  EXPECT_EQ(f.pool->adopted(4), 0u);  // not yet past the generation it left in
  EXPECT_EQ(f.pool->adopted(5), 1u);
  EXPECT_NE(::access(("/dev/shm" + name).c_str(), F_OK), 0);
}

// Reports are matched by member number and plug-in kind, because one about an earlier chain may
// arrive after its replacement. An accepted load report also takes the slot out of loading.
TEST(Pool, ReportsAboutReplacedChainsAreDropped) {
  Fixture f;
  const auto a = vst3("/a.vst3");
  f.add(strip(1, {a}));
  f.reconcile();
  const auto m = f.sb(1).member;
  f.pool->loaded(proto::StripId{1}, m + 1, 0, a, proto::PluginInfo{"A", 12});
  EXPECT_TRUE(f.pool->loaded().empty());
  f.pool->loaded(proto::StripId{1}, m, 0, a, proto::PluginInfo{"A", 12});
  EXPECT_EQ(f.pool->loaded().size(), 1u);
  EXPECT_TRUE(f.sb(1).loading.empty());
  EXPECT_FALSE(f.pool->sent_kind(proto::StripId{1}, m, 0, vst3("/b.vst3")));
  EXPECT_TRUE(f.pool->sent_kind(proto::StripId{1}, m, 0, a));
}

// While the device is closed, chains with inserts are kept for its return. A strip without inserts
// goes at once, not after the second it gets while the device is open.
TEST(Pool, ClosedDeviceKeepsChainsThatStillHaveInserts) {
  Fixture f;
  f.add(strip(1));
  f.add(strip(2));
  f.reconcile();
  f.state.device_state = proto::device_state::Closed{};
  f.at(2).inserts.clear();
  f.reconcile();
  EXPECT_TRUE(f.placed(1));
  EXPECT_FALSE(f.placed(2));
  // A new device tag stops everything at once and places afresh.
  f.state.device_state = proto::device_state::Open{48000, 2, 2, 64};
  const auto old = f.sb(1).member;
  f.pool->reconcile(f.state, 8, false);
  EXPECT_NE(f.sb(1).member, old);
}

// Strip 2 picks the process of strip 1, whose stub now refuses messages. Its segment has already
// been created when the attach fails, so it has to be removed again or its name would stay in
// /dev/shm. The 2 in the name is the member number.
TEST(Pool, ControlTaskGoneBetweenChoiceAndAttach) {
  Fixture f;
  f.add(strip(1));
  f.reconcile();
  f.procs[0]->gone = true;
  f.add(strip(2));
  f.reconcile();
  EXPECT_FALSE(f.placed(2));
  const std::string name = "/dev/shm/cv-" + std::to_string(::getpid()) + "-2";
  EXPECT_NE(::access(name.c_str(), F_OK), 0);  // the segment just made is gone again
}

// Upstream latency switches: strip 1 feeds strips 2 … n+1, each with a VST3 insert.
struct Chained : Fixture {
  // Reports a first chain with latency 0 for each strip, so any later report counts as a change to
  // a running chain. Being marked ready keeps the members from being given up after 5 s when a
  // test moves the clock far ahead.
  explicit Chained(std::uint32_t downstream) {
    state.plugin_processes = 4;
    add(strip(1, {vst3("/up.vst3")}));
    for (std::uint32_t i = 2; i <= downstream + 1; ++i) {
      add(strip(i, {vst3("/down.vst3")}));
      proto::Connection c;
      c.id = proto::ConnId{i};
      c.from = proto::source::Strip{proto::StripId{1}};
      c.to = proto::dest::Strip{proto::StripId{i}};
      state.connections.push_back(c);
    }
    reconcile();
    for (std::uint32_t i = 1; i <= downstream + 1; ++i) {
      sb(i).rt->segment->ready = 1;  // the hosts are set up
      report(i, 1, 0, 0);            // first chains
    }
  }
  // Uses the strip's current member number, since a report from any other member would be ignored.
  // The width is 1 and the list of slot latencies empty.
  void report(std::uint32_t id, std::uint32_t epoch, std::uint32_t latency, std::uint8_t feed) {
    pool->running(state, proto::StripId{id}, sb(id).member, {epoch, latency, 1, {}, feed});
  }
  // Looks through all processes because strips share them, and filters by the strip's current
  // member. An ordinary chain has refeed 0 and is left out, so only the duplicates asked for a
  // latency change remain.
  std::vector<shm::to_host::Chain> refeeds_sent(std::uint32_t id) {
    std::vector<shm::to_host::Chain> out;
    for (const auto& p : procs)
      for (const auto& c : p->got)
        if (const auto* t = std::get_if<ctl::To>(&c); t && t->member == sb(id).member)
          if (const auto* ch = std::get_if<shm::to_host::Chain>(&t->msg); ch && ch->refeed)
            out.push_back(*ch);
    return out;
  }
  // The epoch of the adopted chain. While a report is being held back, this is still the old one.
  std::uint32_t epoch(std::uint32_t id) { return pool->held().at(proto::StripId{id}).epoch; }
};

// Three cases need no duplicates: a strip that feeds no other may change its latency, an upstream
// strip may run a new chain with the same latency, and the first chain after a placement has no
// earlier sound to keep going.
TEST(PoolSwitch, AdoptsAtOnceWhenNothingDownstreamMoves) {
  Chained f(2);
  EXPECT_TRUE(f.pool->all_chains_running(f.state));
  test::LogCapture logs;
  f.report(2, 2, 50, 0);  // a downstream strip feeds nothing
  EXPECT_EQ(f.epoch(2), 2u);
  EXPECT_TRUE(logs.logged("chain running strip=2 epoch=2 latency=50 host=")) << "adopted";
  EXPECT_TRUE(logs.logged(" after=[] width=")) << "with the slots it runs after";
  f.report(1, 2, 0, 0);  // same latency upstream
  EXPECT_EQ(f.epoch(1), 2u);
  EXPECT_TRUE(f.pool->holding().empty());
  // The first chain of a fresh placement is adopted even when it moves the strips downstream.
  f.pool->crashed(f.state, proto::StripId{1}, "x", 1);
  f.reconcile();
  EXPECT_FALSE(f.pool->all_chains_running(f.state));
  f.report(1, 1, 480, 0);
  EXPECT_EQ(f.pool->held().at(proto::StripId{1}).latency, 480u);
  EXPECT_TRUE(f.pool->holding().empty());
  EXPECT_TRUE(f.pool->all_chains_running(f.state));
}

// Strip 1 goes from latency 0 to 100, which would shift the strips it feeds. Its new chain waits
// while each of them builds a second copy on the other feed. Two of three reports change nothing;
// the third switches all four strips together, so no mix of old and new timing is heard.
TEST(PoolSwitch, HoldsUntilEveryDuplicateRuns) {
  Chained f(3);
  f.report(1, 2, 100, 0);
  EXPECT_EQ(f.epoch(1), 1u);  // held
  EXPECT_TRUE(f.pool->hold_since());
  for (std::uint32_t i = 2; i <= 4; ++i) {
    const auto sent = f.refeeds_sent(i);
    ASSERT_EQ(sent.size(), 1u) << i;
    EXPECT_EQ(sent[0].refeed, 1);  // the other feed
    EXPECT_EQ(sent[0].inserts, f.at(i).inserts);
  }
  f.report(2, 2, 0, 1);
  f.report(3, 2, 0, 1);
  EXPECT_EQ(f.epoch(1), 1u);
  f.report(4, 2, 0, 1);  // the last duplicate: everything switches together
  EXPECT_EQ(f.epoch(1), 2u);
  for (std::uint32_t i = 2; i <= 4; ++i)
    EXPECT_EQ(f.pool->held().at(proto::StripId{i}).feed, 1) << i;
  EXPECT_TRUE(f.pool->holding().empty());
  EXPECT_TRUE(f.pool->refeeds().empty());
  EXPECT_FALSE(f.pool->hold_since());
  EXPECT_TRUE(f.pool->take_handles_changed());
  EXPECT_EQ(f.pool->handles().at(proto::StripId{1}).lane_b, 100u);
}

// At most 32 duplicates are asked for at once. The other 8 of the 40 strips are entered as failed
// straight away, so the switch doesn't wait for them.
TEST(PoolSwitch, FortyDownstreamGetThirtyTwoDuplicates) {
  Chained f(40);
  f.report(1, 2, 100, 0);
  std::size_t asked = 0, failed = 0;
  // The map holds both kinds, so each entry is counted by its failed flag: 32 + 8 = 40.
  for (const auto& [id, r] : f.pool->refeeds()) (r.failed ? failed : asked) += 1;
  EXPECT_EQ(asked, 32u);
  EXPECT_EQ(failed, 8u);
  EXPECT_EQ(f.last_notice(),
            "8 strips downstream of a latency change play a dry moment: more than 32 to duplicate "
            "at once");
}

// The wait ends at 15 s: still held at 14900 ms, switched at 15000. Strip 2's finished duplicate
// is used together with strip 1's new chain, and only strip 3 plays a dry moment.
TEST(PoolSwitch, DuplicatesThatTakeTooLongAreGivenUp) {
  Chained f(2);
  f.report(1, 2, 100, 0);
  f.report(2, 2, 0, 1);  // strip 3's duplicate never comes
  f.advance_ms(14900);
  f.tick();
  EXPECT_EQ(f.epoch(1), 1u);
  f.advance_ms(100);
  f.tick();
  EXPECT_EQ(
      f.last_notice(),
      "S3: inserts not duplicated for the latency change on S1 (it took too long): a dry moment");
  EXPECT_EQ(f.epoch(1), 2u);
  EXPECT_EQ(f.epoch(2), 2u);
  EXPECT_TRUE(f.pool->holding().empty());
  // A refusal by the host names the strip and its reason at once.
  f.report(1, 3, 200, 0);
  // A refusal settles strip 3 without the 15 s wait, leaving only strip 2 outstanding. Strip 2 now
  // runs on feed 1, so its next duplicate reports feed 0, and strip 1 switches as soon as that
  // arrives.
  f.pool->refeed_failed(f.state, proto::StripId{3}, f.sb(3).member, "no room");
  EXPECT_EQ(f.last_notice(),
            "S3: inserts not duplicated for the latency change on S1 (no room): a dry moment");
  f.report(2, 3, 0, 0);
  EXPECT_EQ(f.epoch(1), 3u);
}

// Strip 1's new chain is waiting for strip 2's duplicate when strip 1 is deleted. The held report
// must go with it, or it could later be adopted for a strip that no longer exists.
TEST(PoolSwitch, RemovingTheUpstreamStripDropsItsHeldReport) {
  Chained f(1);
  f.report(1, 2, 100, 0);
  ASSERT_EQ(f.pool->holding().size(), 1u);
  f.state.strips.erase(f.state.strips.begin());
  f.state.connections.clear();
  f.reconcile();
  EXPECT_FALSE(f.pool->holding().contains(proto::StripId{1}));
  EXPECT_TRUE(f.pool->refeeds().empty() || f.pool->holding().empty());
}

// The pool checks requests before they reach the host. Anything out of bounds is dropped silently,
// so the test counts the messages that arrive.
TEST(PoolRequests, EditorsParametersAndBurnReachTheHostWithinTheirBounds) {
  Fixture f;
  f.add(strip(1, {vst3("/a.vst3")}));
  f.state.block_size = 128;
  // No chain yet: the refusal the user is told.
  EXPECT_EQ(f.pool->open_editor(f.state.strips, proto::StripId{1}, 0),
            "its inserts have no process (the device is closed, or muted after a fault)");
  f.reconcile();
  auto& p = *f.procs[0];
  EXPECT_EQ(f.pool->open_editor(f.state.strips, proto::StripId{1}, 0), std::nullopt);
  EXPECT_EQ(p.to<shm::to_host::OpenEditor>().back().title, "S1 — a");
  // After a crash placements and touches wait until the user opens the editor again.
  f.pool->crashed(f.state, proto::StripId{1}, "x", 1);
  f.reconcile();
  // The crash ended the first process, so requests from here on go to the stub of the new one.
  auto& q = *f.procs[f.process_of(1) - 1];
  const proto::Placement ok{7, {0, 0, 400, 300}, false};
  const proto::TouchContact touch{1, true, 10, 10, 1};
  f.pool->place_editor(proto::StripId{1}, 0, ok);
  f.pool->touch_editor(proto::StripId{1}, 0, {touch});
  f.pool->place_editor(proto::StripId{1}, 0, std::nullopt);  // a withdrawal always goes
  // Of the two placements only the withdrawal arrived: the editor has not been reopened since the
  // crash. After open_editor the same placement goes through, while the one 1000001 wide is
  // dropped, which makes two.
  EXPECT_EQ(q.to<shm::to_host::Place>().size(), 1u);
  EXPECT_TRUE(q.to<shm::to_host::Touch>().empty());
  f.pool->open_editor(f.state.strips, proto::StripId{1}, 0);
  f.pool->place_editor(proto::StripId{1}, 0, proto::Placement{7, {0, 0, 1000001, 300}, false});
  f.pool->place_editor(proto::StripId{1}, 0, ok);
  EXPECT_EQ(q.to<shm::to_host::Place>().size(), 2u);
  auto triple = touch;
  triple.clicks = 3;
  f.pool->touch_editor(proto::StripId{1}, 0, {triple});
  f.pool->touch_editor(proto::StripId{1}, 0, std::vector<proto::TouchContact>(11, touch));
  f.pool->touch_editor(proto::StripId{1}, 0, {touch});
  // Only the last of three calls is sent. Three clicks in one contact are too many, and so are
  // eleven contacts in one call.
  EXPECT_EQ(q.to<shm::to_host::Touch>().size(), 1u);
  // A path of five entries goes without a path; the second watch is not fresh.
  f.pool->menu_pick(proto::StripId{1}, 0, 9, std::vector<std::uint16_t>{1, 2, 3, 4, 5});
  EXPECT_FALSE(q.to<shm::to_host::MenuPick>().back().path.has_value());
  f.pool->watch_params(proto::StripId{1}, 0);
  f.pool->watch_params(proto::StripId{1}, 0);
  const auto w = q.to<shm::to_host::WatchParams>();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_TRUE(w[0].fresh);
  EXPECT_FALSE(w[1].fresh);
  // A 1 s burn at 48 kHz, block 64, gather 2 is held to two plug-in periods.
  f.pool->burn(proto::StripId{1}, 1000000);
  // The plugin block is 128, so one period is 128 / 48000 = 2666.7 µs and two are 5333 µs. The
  // requested 1,000,000 µs is cut to that.
  EXPECT_EQ(q.to<shm::to_host::Burn>().back().us, 5333u);
  // The tempo goes to every process once per change; a new process starts at 120.
  f.pool->set_tempo(96.0f);
  f.pool->set_tempo(96.0f);
  EXPECT_EQ(std::count_if(q.got.begin(), q.got.end(),
                          [](const Ctl& c) { return std::holds_alternative<ctl::Tempo>(c); }),
            2);
}

// The gain is 10 · log10(dry / wet) over what was measured since the request: 4 to 1 is +6 dB, and
// 1000 to 1 would be +30 but is held at +24. It needs 144000 frames, 3 s at 48 kHz; with one frame
// fewer the request ends after 10 s with an error.
TEST(PoolRequests, MatchGainAnswers) {
  struct Row {
    const char* name;
    double da, db;
    std::uint32_t frames;
    bool replace;
    std::uint64_t after_ms;
    tl::expected<float, std::string> want;
  };
  const std::vector<Row> rows{
      {"+6 dB", 4.0, 1.0, 144000, false, 500, 10 * std::log10(4.0f)},
      {"+30 dB held at +24", 1000.0, 1.0, 144000, false, 500, 24.0f},
      {"silent output", 1.0, 0.0, 144000, false, 500,
       tl::unexpected(std::string("it put out silence"))},
      {"replaced", 1.0, 1.0, 10, true, 500, tl::unexpected(std::string("its plugin changed"))},
      {"no signal", 1.0, 1.0, 143999, false, 10000,
       tl::unexpected(std::string("no signal above −60 dBFS to match"))},
  };
  for (const auto& r : rows) {
    Fixture f;
    const auto a = vst3("/a.vst3");
    f.add(strip(1, {a}));
    f.reconcile();
    // Asked before the plug-in is reported loaded, so it is answered at once with an error. This
    // is the first of the two answers expected at the end of the loop.
    f.pool->match_gain(proto::StripId{1}, 0);
    ASSERT_FALSE(f.pool->matched().back().result.has_value());
    EXPECT_EQ(f.pool->matched().back().result.error(), "the plugin isn't running");
    f.pool->loaded(proto::StripId{1}, f.sb(1).member, 0, a, proto::PluginInfo{"A", 0});
    auto& seg = *f.sb(1).rt->segment;
    seg.ready = 1;
    f.sb(1).rt->count_late = true;
    // The totals don't start at zero, so only differences give the right answer. In the first row
    // the totals end at 9 and 6, which would be +1.8 dB; the increases of 4 and 1 give +6.
    seg.dry_energy[0] = 5, seg.wet_energy[0] = 5, seg.measured_frames[0] = 100;
    f.pool->match_gain(proto::StripId{1}, 0);
    seg.dry_energy[0] += r.da, seg.wet_energy[0] += r.db, seg.measured_frames[0] += r.frames;
    if (r.replace) f.at(1).inserts = {vst3("/b.vst3")};
    f.advance_ms(r.after_ms);
    f.tick();
    ASSERT_EQ(f.pool->matched().size(), 2u) << r.name;
    if (r.want)
      EXPECT_NEAR(*f.pool->matched().back().result, *r.want, 1e-4) << r.name;
    else
      EXPECT_EQ(f.pool->matched().back().result, r.want) << r.name;
  }
}

// A frame count that falls, here from 100000 to 10, means the totals began again, so the tick
// takes new starting values. The 10 s limit still runs from the request: 6 s before and 4 s after
// end it with 143999 new frames, one too few.
TEST(PoolRequests, MatchGainRestartsItsBaselineButNotItsClock) {
  Fixture f;
  const auto a = vst3("/a.vst3");
  f.add(strip(1, {a}));
  f.reconcile();
  f.pool->loaded(proto::StripId{1}, f.sb(1).member, 0, a, proto::PluginInfo{"A", 0});
  auto& seg = *f.sb(1).rt->segment;
  seg.ready = 1;
  f.sb(1).rt->count_late = true;
  seg.dry_energy[0] = 50, seg.wet_energy[0] = 50, seg.measured_frames[0] = 100000;
  f.pool->match_gain(proto::StripId{1}, 0);
  f.advance_ms(6000);
  seg.dry_energy[0] = 1, seg.wet_energy[0] = 1, seg.measured_frames[0] = 10;  // the chain restarted
  f.tick();
  EXPECT_TRUE(f.pool->matched().empty());    // still measuring, from a new baseline
  seg.measured_frames[0] = 10 + 144000 - 1;  // just short of 3 s since the restart
  seg.dry_energy[0] = 2, seg.wet_energy[0] = 2;
  f.advance_ms(4000);  // 10 s since the start
  f.tick();
  ASSERT_EQ(f.pool->matched().size(), 1u);
  EXPECT_EQ(f.pool->matched().back().result.error(), "no signal above −60 dBFS to match");
}

// The editor state in the load report is only the first word: the host's later report turns Failed
// into Embedded. After a crash the slot still lists the plug-in, but its editor is held back until
// the user opens it again.
TEST(PoolRequests, PluginSlotsCarryTheHostsEditorStates) {
  Fixture f;
  const auto a = vst3("/a.vst3");
  f.add(strip(1, {a, vst3("/b.vst3")}));
  f.reconcile();
  const auto m = f.sb(1).member;
  f.pool->loaded(proto::StripId{1}, m, 0, a, proto::PluginInfo{"A", 0, proto::EditorState::Failed});
  f.pool->loaded(proto::StripId{1}, m, 1, vst3("/b.vst3"),
                 tl::unexpected(std::string("not a plugin")));
  f.pool->editors_reported(proto::StripId{1}, m, {{0, proto::EditorState::Embedded}});
  auto slots = f.pool->plugins();
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(std::get<proto::load_result::Ok>(slots[0].result).info.editor,
            proto::EditorState::Embedded);
  EXPECT_EQ(std::get<proto::load_result::Err>(slots[1].result).text, "not a plugin");
  f.pool->crashed(f.state, proto::StripId{1}, "x", 1);
  slots = f.pool->plugins();
  EXPECT_EQ(std::get<proto::load_result::Ok>(slots[0].result).info.editor,
            proto::EditorState::HeldBack);
}

// One Intel-only bundle is enough to move the whole strip, including the plug-in that would run
// natively, because a chain runs in one process. Without an Intel host the strip stays in the
// native one.
TEST(Pool, IntelOnlyStripsRunAloneInTheIntelHost) {
  Fixture f;
  f.intel_paths = {"/old.vst3"};
  f.add(strip(1, {vst3("/old.vst3"), vst3("/new.vst3")}));
  f.add(strip(2, {vst3("/new.vst3")}));
  // No Intel host: nothing runs there, the strip plays in the native host.
  f.reconcile();
  ASSERT_TRUE(f.placed(1));
  EXPECT_FALSE(f.pool->processes().at(f.process_of(1)).intel);
  f.pool->set_intel_host(HostLauncher{"/usr/bin/qemu-aarch64", {"-L", "/", "/opt/foreign-host"}});
  f.reconcile();
  EXPECT_EQ(
      f.last_notice(),
      "S1: inserts restarting in the aarch64 host (qemu-aarch64), muted until they run again");
  ASSERT_TRUE(f.placed(1));
  const auto& p = f.pool->processes().at(f.process_of(1));
  EXPECT_TRUE(p.intel && p.alone);
  // The emulator runs the host: its own arguments come before the host's.
  const auto& argv = f.procs.back()->argv;
  ASSERT_GE(argv.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 4),
            (std::vector<std::string>{"/usr/bin/qemu-aarch64", "-L", "/", "/opt/foreign-host"}));
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--plugin-host"), argv.end());
  // The answer is cached under the strip's bundle list: asked again only when it changes.
  f.intel_paths.clear();
  f.reconcile();
  EXPECT_TRUE(f.pool->processes().at(f.process_of(1)).intel);
  f.at(1).inserts.push_back(vst3("/third.vst3"));
  f.reconcile();
  EXPECT_FALSE(f.pool->processes().at(f.process_of(1)).intel);
  EXPECT_NE(std::find(f.pool->notices().begin(), f.pool->notices().end(),
                      "S1: inserts restarting in the native host, muted until they run again"),
            f.pool->notices().end());
}

// Once the host is set up nobody needs to open the segment or the process's word by name, so the
// tick removes both names. Memory that is already mapped stays usable after that, as the write at
// the end shows.
TEST(Pool, ReadyMembersLoseTheirNamesOnceAndKeepTheirMappings) {
  Fixture f;
  f.add(strip(1));
  f.reconcile();
  const std::string seg = "/dev/shm" + f.sb(1).shm_name;
  const std::string word = "/dev/shm" + f.pool->processes().at(f.process_of(1)).word_name;
  f.tick();
  EXPECT_EQ(::access(seg.c_str(), F_OK), 0);  // not set up yet
  f.sb(1).rt->segment->ready = 1;
  f.tick();
  EXPECT_NE(::access(seg.c_str(), F_OK), 0);
  EXPECT_NE(::access(word.c_str(), F_OK), 0);
  EXPECT_TRUE(f.sb(1).told_rt);
  f.sb(1).rt->segment->seq = 5;  // still mapped
  EXPECT_EQ(f.sb(1).rt->segment->seq, 5u);
}

// A recall with a glide sends a chain that carries states for the recalled slots only: slot 0 is
// empty and so left alone, slot 1 has the blob. Until that chain is reported running, settings
// captured in slot 1 may be older than the recall and are not stored.
TEST(PoolSettings, ALoadWhileRunningSendsOnlyTheLoadedSlotsWithTheGlide) {
  Fixture f;
  const auto a = vst3("/a.vst3"), b = vst3("/b.vst3");
  f.add(strip(1, {a, b}));
  f.reconcile();
  const auto m = f.sb(1).member;
  f.pool->running(f.state, proto::StripId{1}, m, {1, 0, 1, {}, 0});
  const auto refused =
      f.pool->load_states({{proto::StripId{1}, 1, b, blob("b-recalled")}}, true, 250);
  EXPECT_EQ(refused, 0u);
  f.reconcile();
  auto& p = *f.procs[0];
  const auto chains = p.to<shm::to_host::Chain>();
  ASSERT_EQ(chains.size(), 2u);  // the first chain, then the recall
  EXPECT_FALSE(chains[1].states[0].has_value());
  EXPECT_EQ(text_of(chains[1].states[1]->component), "b-recalled");
  EXPECT_EQ(chains[1].glide_ms, 250u);
  // A report from the slot before the chain runs again predates the recall: ignored.
  f.pool->settings_reported(proto::StripId{1}, m, 1, b, blob("old"), 100);
  EXPECT_EQ(text_of(f.pool->states().at({proto::StripId{1}, 1}).second.component), "b-recalled");
  f.pool->running(f.state, proto::StripId{1}, m, {2, 0, 1, {}, 0});
  f.pool->settings_reported(proto::StripId{1}, m, 1, b, blob("new"), 100);
  EXPECT_EQ(text_of(f.pool->states().at({proto::StripId{1}, 1}).second.component), "new");
  // A report from another member, or about another plug-in, is dropped.
  f.pool->settings_reported(proto::StripId{1}, m + 1, 1, b, blob("x"), 100);
  f.pool->settings_reported(proto::StripId{1}, m, 1, a, blob("x"), 100);
  EXPECT_EQ(text_of(f.pool->states().at({proto::StripId{1}, 1}).second.component), "new");
  // The request is sent straight away as the last message to the strip's process.
  f.pool->capture_now(proto::StripId{1});
  EXPECT_TRUE(std::holds_alternative<shm::to_host::Capture>(std::get<ctl::To>(p.got.back()).msg));
  f.pool->settings_note(f.state.strips, proto::StripId{1}, m, 0, a, "it kept its own preset");
  EXPECT_EQ(f.last_notice(), "S1 › a: it kept its own preset");
}

// Settings sent without a glide reload the slot; the host's load report comes before anything
// it reports of the reloaded plug-in, so a value set right after the reload (before the chain
// is adopted as running) is kept, while a report from before the load is not.
TEST(PoolSettings, AReportAfterTheReloadOfSentSettingsIsKeptBeforeTheChainRuns) {
  Fixture f;
  const auto b = vst3("/b.vst3");
  f.add(strip(1, {b}));
  f.reconcile();
  const auto m = f.sb(1).member;
  const proto::StripId s{1};
  f.pool->running(f.state, s, m, {1, 0, 1, {}, 0});
  f.pool->load_states({{s, 0, b, blob("saved")}}, false, 0);
  f.reconcile();
  const auto held = [&] { return text_of(f.pool->states().at({s, 0}).second.component); };
  f.pool->settings_reported(s, m, 0, b, blob("live"), 100);
  // The capture was taken before the reload, so storing it would undo the recall. The load report
  // below marks the point after which captures describe the reloaded plug-in.
  EXPECT_EQ(held(), "saved");
  f.pool->loaded(s, m, 0, b, proto::PluginInfo{"B", 0});
  f.pool->settings_reported(s, m, 0, b, blob("set after"), 100);
  EXPECT_EQ(held(), "set after");
  f.pool->running(f.state, s, m, {2, 0, 1, {}, 0});
  // Adopting the chain later must not bring back the blob that was sent with it.
  EXPECT_EQ(held(), "set after");
}

// Base64 turns 3 bytes into 4 characters: 16777218 / 3 · 4 = 22369624. One more byte starts
// another group and makes 22369628, which is over the limit.
TEST(PoolSettings, BlobsAtTheSizeLimit) {
  Fixture f;
  const auto a = vst3("/a.vst3");
  f.add(strip(1, {a}));
  const auto sized = [](std::size_t bytes) {
    return proto::StateBlob{proto::BlobStream::of_bytes(std::vector<std::uint8_t>(bytes, 7)), {}};
  };
  // 16777218 bytes are 22369624 base64 characters: kept; one byte more is refused.
  EXPECT_EQ(f.pool->load_states({{proto::StripId{1}, 0, a, sized(16777218)}}, false, 0), 0u);
  EXPECT_EQ(f.pool->states().size(), 1u);
  EXPECT_EQ(f.pool->load_states({{proto::StripId{1}, 0, a, sized(16777219)}}, false, 0), 1u);
  f.reconcile();
  const auto m = f.sb(1).member;
  f.pool->running(f.state, proto::StripId{1}, m, {1, 0, 1, {}, 0});
  // Either text over the limit is refused with its warning and the slot keeps what it had;
  // both at the limit are kept.
  const auto sized_in = [](std::size_t component, std::size_t controller) {
    return proto::StateBlob{proto::BlobStream::of_bytes(std::vector<std::uint8_t>(component, 7)),
                            proto::BlobStream::of_bytes(std::vector<std::uint8_t>(controller, 8))};
  };
  struct Row {
    std::size_t component, controller;
    bool kept;
    std::string warned;
  };
  // The limit holds for each text by itself, as the last row shows, but the warning gives the sum:
  // 22369628 for the large text plus 4 for the 3 bytes is 22369632.
  const std::vector<Row> rows{
      {16777219, 3, false, "bytes=22369632"},
      {3, 16777219, false, "bytes=22369632"},
      {16777218, 16777218, true, ""},
  };
  for (const auto& row : rows) {
    test::LogCapture logs;
    const auto changes = f.pool->changes();
    // A copy on purpose: held below refers to the pool's own entry, which the report may replace,
    // and the comparison needs the earlier value.
    const auto before = f.pool->states().at({proto::StripId{1}, 0}).second;
    const auto blob = sized_in(row.component, row.controller);
    f.pool->settings_reported(proto::StripId{1}, m, 0, a, blob, 10);
    const auto& held = f.pool->states().at({proto::StripId{1}, 0}).second;
    EXPECT_EQ(held == blob, row.kept) << row.component << " " << row.controller;
    EXPECT_EQ(held == before, !row.kept);
    EXPECT_EQ(f.pool->changes(), changes + (row.kept ? 1 : 0));
    EXPECT_EQ(
        logs.logged_exactly(
            "plugin settings too large for a session file: not kept strip=1 slot=0 " + row.warned),
        !row.kept);
  }
}

// Stored as 3, 0, 1 and listed as 0, 1, 3. The list over all strips goes by strip first, so strip
// 2 comes last although its slot number is 0.
TEST(PoolSettings, StatesOfListsSlotsInOrder) {
  Fixture f;
  const auto a = vst3("/a.vst3");
  f.add(strip(1, {a, a, std::nullopt, a}));
  f.add(strip(2, {a}));
  for (const std::uint8_t slot : {3, 0, 1})
    f.pool->store_state(proto::StripId{1}, slot, a, blob(std::to_string(slot)));
  f.pool->store_state(proto::StripId{2}, 0, a, blob("z"));
  std::vector<std::uint8_t> slots;
  for (const auto& [slot, kind, b] : f.pool->states_of(proto::StripId{1})) slots.push_back(slot);
  EXPECT_EQ(slots, (std::vector<std::uint8_t>{0, 1, 3}));
  const auto all = f.pool->plugin_states();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back().strip, proto::StripId{2});
}

// A host's list is cut before it goes further: 3000 parameters to 2048, the title to 64
// characters, units to 16, value text to 32, and 200 choices to 129 of 32 characters each. A
// default that is not a number becomes 0, and a value of 1.5 is held at 1.
TEST(PoolRequests, ParameterListsAreBoundedAndOnlyForWatchedSlots) {
  Fixture f;
  const auto a = vst3("/a.vst3");
  f.add(strip(1, {a}));
  f.reconcile();
  const auto m = f.sb(1).member;
  proto::ParamInfo p;
  p.title = std::string(70, 'x') + "é";
  p.units = "décibels relatifs au plein";
  p.text = std::string(40, 'v');
  p.choices = std::vector<std::string>(200, std::string(40, 'c'));
  p.default_ = std::nan("");
  p.value = 1.5;
  std::vector<proto::ParamInfo> list(3000, p);
  EXPECT_FALSE(f.pool->params_reported(proto::StripId{1}, m, 0, a, list, 10));  // not watched
  f.pool->watch_params(proto::StripId{1}, 0);
  EXPECT_FALSE(
      f.pool->params_reported(proto::StripId{1}, m + 1, 0, a, list, 10));  // another member
  const auto got = f.pool->params_reported(proto::StripId{1}, m, 0, a, list, 10);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2048u);
  const auto& q = got->front();
  EXPECT_EQ(q.title, std::string(64, 'x'));
  // The cut falls after 16 characters, which are 17 bytes because of the é. Counting bytes would
  // lose the final f.
  EXPECT_EQ(q.units, "décibels relatif");  // 16 characters, not bytes
  EXPECT_EQ(q.text.size(), 32u);
  EXPECT_EQ(q.choices.size(), 129u);
  EXPECT_EQ(q.choices[0].size(), 32u);
  EXPECT_EQ(q.default_, 0.0);
  EXPECT_EQ(q.value, 1.0);
  f.pool->param_refused(f.state.strips, proto::StripId{1}, 0, "loud");
  EXPECT_EQ(f.last_notice(), "S1: insert 1 didn't understand \"loud\"");
  f.pool->editor_failed(f.state.strips, proto::StripId{1}, 0, "no view");
  EXPECT_EQ(f.last_notice(), "S1: no editor for insert 1: no view");
  const auto changes = f.pool->changes();
  f.pool->set_templates(
      {{4, proto::StripFile{}}, {4, proto::StripFile{}}, {5, proto::StripFile{}}});
  // Two templates share the key 4, so only one of them is kept, and the whole call counts as one
  // change.
  EXPECT_EQ(f.pool->templates().size(), 2u);
  EXPECT_EQ(f.pool->changes(), changes + 1);
}

}  // namespace
}  // namespace engine::sandbox

namespace engine::sandbox {
namespace {

// After a recall the slot waits for the host to say how it went. A reload keeps it waiting, a
// glide that moved parameters ends the wait and arms one comparison with the recalled blob, and a
// glide that moved nothing leaves nothing to compare.
TEST(PoolSettings, GlideReportsAndTheLandingCheck) {
  Fixture f;
  const auto a = vst3("/a.vst3");
  f.add(strip(1, {a}));
  f.reconcile();
  const auto m = f.sb(1).member;
  f.pool->running(f.state, proto::StripId{1}, m, {1, 0, 1, {}, 0});
  f.pool->load_states({{proto::StripId{1},
                        0,
                        a,
                        {proto::BlobStream::of_text("abcd"), proto::BlobStream::of_text("")}}},
                      true, 100);
  f.reconcile();  // the recall's chain: the slot awaits its glide
  test::LogCapture logs;
  // Counts log lines that contain the text, so a message logged twice is noticed as well as a
  // missing one.
  const auto count = [&](std::string_view text) {
    std::size_t n = 0;
    for (const auto& line : logs.messages()) n += line.find(text) != std::string::npos;
    return n;
  };
  const auto glide = [&](std::uint64_t moved, std::optional<std::string> why = std::nullopt) {
    f.pool->glide_landed(f.state.strips, proto::StripId{1}, m, 0, a, moved, why);
  };
  // Base64 texts as a host sends them, so positions are the compared characters.
  const auto capture = [&](const char* text) {
    f.pool->settings_reported(proto::StripId{1}, m, 0, a,
                              {proto::BlobStream::of_text(text), proto::BlobStream::of_text("")},
                              10);
  };

  // A reload keeps the slot awaiting: its captures are dropped until the chain loads again.
  glide(0, "the plug-in can't glide");
  EXPECT_EQ(count("recall: reloads (the plug-in can't glide) strip=S1 slot=0"), 1u);
  capture("zzzz");
  // The capture "zzzz" was dropped, so the recalled text is still the one held.
  EXPECT_EQ(f.pool->states().at({proto::StripId{1}, 0}).second.component.text(), "abcd");

  // A glide that moved parameters ends the wait; the next capture is compared position by
  // position: "abXdE" against "abcd" differs at the third and the extra fifth character.
  glide(3);
  EXPECT_EQ(count("recall: glides strip=S1 slot=0"), 1u);
  capture("abXdE");
  EXPECT_EQ(count("glide landed: blob differs (base64 chars) strip=1 slot=0 plugin=a component=2 "
                  "of=4 controller=0"),
            1u);
  EXPECT_EQ(f.pool->states().at({proto::StripId{1}, 0}).second.component.text(), "abXdE");

  // Nothing moved: no entry is left to compare the next capture with.
  glide(3);
  // The call just before arms a comparison and this one, with nothing moved, takes it away again.
  // The capture that follows adds no line, so the count stays at the 1 from the earlier landing.
  glide(0);
  capture("abXdE");
  EXPECT_EQ(count("glide landed"), 1u);
}

}  // namespace
}  // namespace engine::sandbox
