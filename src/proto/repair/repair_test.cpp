/*
 * Runs the whole repair through sanitize, first on a sound console with single faults put in, then
 * on seeded random states. The main promise is stability: a repaired state must give a count of 0
 * when repaired again, also after a trip through text. Random commands are then checked and
 * applied on repaired states, so a repair that leaves something the command rules can't handle
 * shows up here.
 */
#include "src/proto/repair/repair.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/random_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A console as a new session starts, with two strips patched in and out.
MixerState sound() {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2)};
  s.connections = {from_port(1, port("in", 0), 1), to_port(2, 1, port("out", 0)),
                   to_port(3, 2, port("out", 1))};
  // One above the highest strip id and connection id used here.
  s.next_id = 3;
  s.next_conn = 4;
  ensure_defaults(s);
  return s;
}

// Shared by the tests in this file, so a test that reads it must clear it first.
std::vector<std::string> logged;
const LogSink kLog = [](std::string_view line) { logged.emplace_back(line); };

TEST(RepairTest, TheStepsRunInTheirOneOrder) {
  ASSERT_EQ(kRepairSteps.size(), 42u);
  std::set<std::string_view> names;
  for (const auto& step : kRepairSteps) EXPECT_TRUE(names.insert(step.what).second) << step.what;
  EXPECT_EQ(kRepairSteps[0].what, "runtime-only fields");
  // The send strip step judges owners by their routes, so it has to see the connections after
  // their own repair.
  EXPECT_EQ(kRepairSteps[31].what, "connections");
  EXPECT_EQ(kRepairSteps[32].what, "send strips");
  EXPECT_EQ(kRepairSteps[41].what, "device names");
}

TEST(RepairTest, ASoundStateNeedsNoRepair) {
  MixerState s = sound();
  const MixerState before = s;
  EXPECT_EQ(sanitize(s), 0u);
  // The count alone is not enough, since some repairs, such as a cut name, are not counted.
  EXPECT_EQ(s, before);
}

TEST(RepairTest, OneFaultCountsOnce) {
  MixerState s = sound();
  s.strips[0].fader_db = 20.0f;
  // Exactly 1 means that no other step counts the same fault again.
  EXPECT_EQ(sanitize(s), 1u);
  EXPECT_EQ(s.strips[0].fader_db, 10.0f);
}

TEST(RepairTest, AMissingTempoIsGivenOneWithoutCounting) {
  MixerState s = sound();
  s.tempo_bpm = 0.0f;
  EXPECT_EQ(sanitize(s), 0u);
  EXPECT_EQ(s.tempo_bpm, 120.0f);
}

TEST(RepairTest, AnEndpointThatCannotBeMadeValidIsDroppedWithOneWarning) {
  MixerState s = sound();
  AoipConfig a;
  a.id = 1;
  a.iface = Ipv4::of(192, 168, 1, 10);
  a.native_tx = 8;
  AoipConfig b = a;  // the same id twice can't be repaired
  s.endpoints = {a, b};
  logged.clear();
  EXPECT_GE(sanitize(s, kLog), 1u);
  ASSERT_EQ(s.endpoints.size(), 1u);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("network endpoint dropped endpoint=1 why=")) << logged[0];
}

TEST(RepairTest, RuntimeFieldsSavedByARunningEngineCount) {
  MixerState s = sound();
  s.solos = {StripId{1}};
  s.thermal = Thermal::Fair;
  EXPECT_EQ(sanitize(s), 2u);
}

// Random states: repaired once, the repair finds nothing more, and every command check on
// the repaired state answers without a fault, its delta applying cleanly.
TEST(RepairTest, RepairedRandomStatesAreStableAndTakeAnyCommand) {
  int deltas = 0;
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    serde::testing::Random r(seed);
    MixerState s = r.make<MixerState>();
    if (seed % 3 == 0) {
      // Faults that random values rarely hit.
      if (!s.strips.empty()) s.strips[0].pan = kNaN;
      if (!s.connections.empty()) s.connections[0].width = kNaN;
      s.tempo_bpm = std::numeric_limits<float>::infinity();
    }
    ensure_defaults(s);
    sanitize(s);
    MixerState again = s;
    ASSERT_EQ(sanitize(again), 0u) << "seed " << seed;
    // Catches uncounted changes, and a NaN left in a compared value, which would be unequal even
    // to its own copy.
    ASSERT_EQ(again, s) << "seed " << seed;
    for (int i = 0; i < 20; ++i) {
      const Command c = r.make<Command>();
      Outcome out;
      ASSERT_NO_THROW(out = delta_for(s, c)) << serde::to_debug(c);
      if (!out.has_delta()) continue;
      ++deltas;
      // A new copy for each command keeps every check on the repaired state itself, free of
      // earlier commands.
      MixerState next = s;
      ASSERT_NO_THROW(apply(next, out.delta())) << serde::to_debug(c);
    }
  }
  RecordProperty("deltas", deltas);
}

// A state read back from a file is repaired the same way it was before it was written.
TEST(RepairTest, RepairedStatesReadBackSound) {
  // These seeds don't overlap the 1 to 150 of the test above, so other states are tried.
  for (std::uint64_t seed = 200; seed < 240; ++seed) {
    serde::testing::Random r(seed);
    MixerState s = r.make<MixerState>();
    ensure_defaults(s);
    sanitize(s);
    auto text = serde::to_text(s, serde::Layout::Compact);
    ASSERT_TRUE(text) << text.error();
    auto back = serde::from_text<MixerState>(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(sanitize(*back), 0u) << "seed " << seed;
  }
}

}  // namespace
}  // namespace proto
