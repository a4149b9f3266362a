/*
 * Checks the fault record's rules on made-up instants, so no test waits for real time. Crashes are
 * fed through `record_crash`, while refusals are written straight into the fields, since
 * `faults.hpp` has no function that sets one.
 */
#include "src/engine/sandbox/faults.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace engine::sandbox {
namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant{} + 1000s;

TEST(Faults, ASecondCrashWithinAMinuteMutesUntilReenabled) {
  struct Case {
    std::string name;
    std::vector<std::chrono::milliseconds> at;  // crash times after t0
    bool muted;
  };
  const std::vector<Case> cases{
      {"one crash", {0ms}, false},
      {"59.9 s apart", {0ms, 59900ms}, true},
      {"60 s apart", {0ms, 60000ms}, false},
      {"70 s, then 30 s later", {0ms, 70000ms, 100000ms}, true},
      {"70 s apart twice", {0ms, 70000ms, 140000ms}, false},
  };
  // In "70 s, then 30 s later" the third crash finds the first one 100 s old and drops it, but the
  // second is only 30 s old, so the strip is muted. In "70 s apart twice" each crash finds the
  // list empty.
  for (const Case& c : cases) {
    Faults f;
    std::string notice;
    for (auto at : c.at)
      notice = record_crash(f, t0 + at, std::nullopt, "Vox", "signal: 11 (SIGSEGV)");
    EXPECT_EQ(f.mute == Mute::Crashed, c.muted) << c.name;
    EXPECT_EQ(notice,
              c.muted ? "Vox: the insert crashed twice within a minute: muted until re-enabled"
                      : "Vox: the insert crashed (signal: 11 (SIGSEGV)): muted while it restarts")
        << c.name;
    // Isolation counts from the latest crash and excludes its end: at 59 s it holds, at 60 s it is
    // over.
    const Instant last = t0 + c.at.back();
    EXPECT_TRUE(isolated(f, last + 59s)) << c.name;
    EXPECT_FALSE(isolated(f, last + 60s)) << c.name;
  }
}

TEST(Faults, ACrashLiftsARefusalAndASlotChangeDoesToo) {
  proto::Strip strip;
  strip.inserts = {std::nullopt, proto::InsertKind{proto::insert::TestDelay{5}}};
  Faults f;
  f.mute = Mute::Refused, f.mute_slot = 1,
  f.mute_kind = proto::InsertKind{proto::insert::TestDelay{5}};
  lift_refused(f, strip);
  EXPECT_EQ(f.mute, Mute::Refused) << "the slot still holds it";
  // Only the delay's value differs, 6 for 5, and that is enough for `same` to see another plug-in.
  strip.inserts[1] = proto::InsertKind{proto::insert::TestDelay{6}};
  lift_refused(f, strip);
  EXPECT_FALSE(f.mute);

  Faults g;
  g.mute = Mute::Refused, g.mute_slot = 1;
  (void)record_crash(g, t0, std::nullopt, "Vox", "x");
  EXPECT_FALSE(g.mute);
  // A Crashed mute is not the layout pass's to lift.
  (void)record_crash(g, t0 + 1s, std::nullopt, "Vox", "x");
  // Slot 1 no longer holds a refusing plug-in here, so only the kind of mute keeps it in place.
  lift_refused(g, strip);
  EXPECT_EQ(g.mute, Mute::Crashed);
}

TEST(Faults, ReenablingNamesTheSlotThatComesBackAtItsDefaults) {
  Faults crashed;
  (void)record_crash(crashed, t0, 2, "Vox", "x");
  (void)record_crash(crashed, t0 + 5s, 2, "Vox", "x");
  const Reenabled r = reenable(crashed);
  EXPECT_EQ(r.slot, 2);  // "insert 3" to the user
  EXPECT_TRUE(r.crashed);
  EXPECT_FALSE(crashed.mute);
  EXPECT_TRUE(crashed.crashes.empty());
  EXPECT_FALSE(isolated(crashed, t0 + 6s));

  Faults refused;
  // `loading` is set to another slot on purpose: a refusal must name `mute_slot`, 4, and not 1.
  refused.mute = Mute::Refused, refused.mute_slot = 4, refused.loading = 1;
  const Reenabled q = reenable(refused);
  EXPECT_EQ(q.slot, 4);
  EXPECT_FALSE(q.crashed);

  Faults quiet;
  EXPECT_FALSE(reenable(quiet).slot);
}

}  // namespace
}  // namespace engine::sandbox
