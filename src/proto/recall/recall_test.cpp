/*
 * Runs `scene_load_all` on small consoles built in memory, with a fake judge answering each
 * command in place of the real checks. A test copies or rebuilds the console as the scene, changes
 * what should be carried over, and picks the parts through a scope. It then compares the notices,
 * the commands the fake recorded, or the console that results from applying the returned delta.
 * Where a refusal matters, an override answers one kind of command and returns nothing for the
 * others, which leaves them to the fake's usual answer.
 */
#include "src/proto/recall/recall.hpp"

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/recall_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;
using recall_testing::FakeArms;

MixerState console() {
  MixerState s = fresh();
  s.strips = {strip(1, "Kick"), strip(2, "Snare")};
  // The next free id is 3, so a strip added by a recall is expected to become strip 3.
  s.next_id = 3;
  s.automix = {AutomixGroup{}};
  return s;
}

// The scope keeps the order of `ids`, and the recall loads strips in that order, so it also sets
// the order of the notices.
std::vector<std::pair<StripId, StripParts>> fader_of(std::initializer_list<std::uint32_t> ids) {
  StripParts p;
  p.fader_mute = true;
  std::vector<std::pair<StripId, StripParts>> out;
  for (auto id : ids) out.emplace_back(StripId{id}, p);
  return out;
}

// The reference points into `r`, which must outlive it.
const delta::Batch& batch_of(const Recall& r) {
  return std::get<delta::Batch>(r.delta);
}

// Applies the delta to a copy instead of reading `r.after`, so the checks show that the delta
// alone carries the changes.
MixerState after(MixerState s, const Recall& r) {
  apply(s, r.delta);
  return s;
}

// The fader differs, yet no command is asked because the scope picks no part. The matches are
// still filled, since strips are matched before the scope is looked at.
TEST(SceneLoadAll, AnEmptyScopeAsksNothing) {
  FakeArms arms;
  const MixerState here = console();
  MixerState scene = here;
  scene.strips[0].fader_db = -10;
  const auto r = scene_load_all(here, scene, {}, arms.judge());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(batch_of(*r).list.empty());
  EXPECT_TRUE(r->notices.empty());
  EXPECT_TRUE(r->plugin_states.empty());
  EXPECT_EQ(r->matches.size(), 2u);
  EXPECT_TRUE(arms.asked.empty());
}

TEST(SceneLoadAll, AddsWhatIsMissingAndNamesWhatCannotCome) {
  FakeArms arms;
  MixerState here = console();
  here.recall_safe = {StripId{2}};
  MixerState scene = here;
  scene.strips[0].fader_db = -6;
  scene.strips[1].fader_db = -6;
  Strip keys = strip(7, "Keys");
  keys.width = Width::Stereo;
  keys.fader_db = -12;
  scene.strips.push_back(keys);
  scene.pan_law = PanLaw::Minus6;
  SceneScope scope;
  // Each id takes its own path: 1 is loaded onto its match, 7 is added first and then loaded, 2 is
  // held back as recall safe, and 99 is in neither state, so its notice can only say "a strip".
  scope.strips = fader_of({1, 7, 2, 99});
  scope.console.pan_law = true;

  const auto r = scene_load_all(here, scene, scope, arms.judge());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->notices,
            (std::vector<std::string>{"Snare: recall safe", "a strip: not in this session"}));
  EXPECT_EQ(mapped(r->matches, StripId{7}), StripId{3});
  const MixerState now = after(here, *r);
  ASSERT_EQ(now.strips.size(), 3u);
  EXPECT_EQ(now.strips[0].fader_db, -6);
  EXPECT_EQ(now.strips[1].fader_db, 0) << "recall safe";
  EXPECT_EQ(now.strips[2].name, "Keys");
  EXPECT_EQ(now.strips[2].width, Width::Stereo);
  EXPECT_EQ(now.strips[2].fader_db, -12);
  EXPECT_EQ(now.pan_law, PanLaw::Minus6) << "console parts change beside a recall-safe strip";
}

// One refusal gives two notices: the first from the add itself, the second from the strip loop,
// which finds no target for the strip.
TEST(SceneLoadAll, ARefusedAddLeavesTheStripOut) {
  FakeArms arms;
  arms.override_ = [](const MixerState&, const Command& c) -> std::optional<Outcome> {
    if (std::holds_alternative<cmd::AddChannel>(c)) return refuse("no room");
    return std::nullopt;
  };
  MixerState scene = console();
  scene.strips.push_back(strip(7, "Keys"));
  SceneScope scope;
  scope.strips = fader_of({7});
  const auto r = scene_load_all(console(), scene, scope, arms.judge());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->notices, (std::vector<std::string>{"Keys: no room", "Keys: not in this session"}));
}

TEST(SceneLoadAll, SoloBusesGoOneMoreAtATime) {
  struct Case {
    std::size_t console_buses, scene_buses;
    std::vector<std::size_t> carried;
  };
  // The sizes count the main solo bus as well. For 2 -> 4, five buses are wanted: the first step
  // carries 1 + 2 = 3, and each accepted step allows one more, giving 3, 4, 5. For 3 -> 1, the
  // console's last two follow the scene's, so all 4 fit at once.
  const Case cases[] = {{2, 4, {3, 4, 5}}, {3, 1, {4}}, {0, 0, {1}}, {7, 7, {8}}};
  for (const auto& c : cases) {
    FakeArms arms;
    MixerState here = console();
    MixerState scene = console();
    for (std::size_t i = 0; i < c.console_buses; ++i)
      here.solo_buses.push_back(SoloBus{"here " + std::to_string(i + 1)});
    for (std::size_t i = 0; i < c.scene_buses; ++i)
      scene.solo_buses.push_back(SoloBus{"scene " + std::to_string(i + 1)});
    SceneScope scope;
    scope.console.solo_buses = true;
    ASSERT_TRUE(scene_load_all(here, scene, scope, arms.judge()));
    std::vector<std::size_t> carried;
    for (const auto& s : arms.of<cmd::SetSoloBuses>()) carried.push_back(s.buses.size());
    EXPECT_EQ(carried, c.carried) << c.console_buses << " -> " << c.scene_buses;
    if (c.console_buses == 3 && c.scene_buses == 1) {
      const auto buses = arms.of<cmd::SetSoloBuses>().at(0).buses;
      // Index 0 is the main solo bus, so the scene's only further bus is at 1 and the console's
      // second and third keep their positions.
      EXPECT_EQ(buses[1].name, "scene 1");
      EXPECT_EQ(buses[2].name, "here 2");
      EXPECT_EQ(buses[3].name, "here 3");
    }
  }
}

TEST(SceneLoadAll, SoloBusStepsEndWhenTheBusesAreNotTaken) {
  FakeArms arms;
  arms.override_ = [](const MixerState&, const Command& c) -> std::optional<Outcome> {
    if (std::holds_alternative<cmd::SetSoloBuses>(c)) return refuse("not built yet");
    return std::nullopt;
  };
  MixerState scene = console();
  // Six buses are wanted and the console has no further ones, so the steps carry 1 and then 2.
  // After the second the console still has 0 where 1 was due, and the loop stops.
  scene.solo_buses.resize(5);
  SceneScope scope;
  scope.console.solo_buses = true;
  const auto r = scene_load_all(console(), scene, scope, arms.judge());
  ASSERT_TRUE(r);
  // The first step carries no bus beyond those there, so only the second can show the loss.
  EXPECT_EQ(arms.of<cmd::SetSoloBuses>().size(), 2u);
  EXPECT_EQ(r->notices, std::vector<std::string>(2, "the solo buses: not built yet"));
}

TEST(SceneLoadAll, AutomixKeepsTheConsolesExtraGroups) {
  FakeArms arms;
  MixerState here = console();
  here.automix = {AutomixGroup{"a"}, AutomixGroup{"b"}, AutomixGroup{"c"}};
  MixerState scene = console();
  scene.automix = {AutomixGroup{"x"}};
  SceneScope scope;
  scope.console.automix = true;
  ASSERT_TRUE(scene_load_all(here, scene, scope, arms.judge()));
  ASSERT_EQ(arms.of<cmd::SetAutomixGroups>().size(), 1u);
  EXPECT_EQ(arms.of<cmd::SetAutomixGroups>()[0].groups,
            (std::vector<AutomixGroup>{{"x"}, {"b"}, {"c"}}));

  // With no groups on either side the merged list is empty, and no command is asked at all.
  FakeArms none;
  here.automix.clear();
  scene.automix.clear();
  ASSERT_TRUE(scene_load_all(here, scene, scope, none.judge()));
  EXPECT_TRUE(none.of<cmd::SetAutomixGroups>().empty());
}

TEST(SceneLoadAll, ARefusedLoadRetriesWithTheSafeParts) {
  FakeArms arms;
  // The stand-in for a check that refuses a new processing order.
  arms.override_ = [](const MixerState& s, const Command& c) -> std::optional<Outcome> {
    // Strip 0 is the only strip in this scope, so comparing with its order is enough.
    const auto* set = std::get_if<cmd::SetStrip>(&c);
    if (set && set->strip.order != s.strips[0].order) return refuse("it would run late");
    return std::nullopt;
  };
  const MixerState here = console();
  MixerState scene = here;
  std::swap(scene.strips[0].order[0], scene.strips[0].order[1]);
  scene.strips[0].fader_db = -4;
  StripParts parts;
  parts.fader_mute = parts.order = parts.input_patch = parts.outputs = true;
  SceneScope scope;
  scope.strips = {{StripId{1}, parts}};
  const auto r = scene_load_all(here, scene, scope, arms.judge());
  ASSERT_TRUE(r);
  // The notice names the left-out parts in the fixed order of `dropped_names`; the fader is not
  // among them because the second, reduced load carried it.
  EXPECT_EQ(r->notices,
            std::vector<std::string>{
                "Kick: not loaded: its input patch, order, outputs: it would run late"});
  EXPECT_EQ(after(here, *r).strips[0].fader_db, -4);

  // With nothing safe to fall back on, the refusal alone.
  parts.fader_mute = false;
  // The scope holds its own copy of `parts`, so it is set again. The reduced selection is now
  // empty, and no second load is tried.
  scope.strips = {{StripId{1}, parts}};
  const auto bare = scene_load_all(here, scene, scope, arms.judge());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->notices, std::vector<std::string>{"Kick: it would run late"});
}

TEST(SceneLoadAll, LayersAndSoftControls) {
  FakeArms arms;
  MixerState here = console();
  here.layers.resize(2);
  MixerState scene = here;
  scene.layers[0].name = "Band";
  scene.layers[0].slots = {StripId{2}, StripId{1}};
  scene.layers.push_back(Layer{"   ", {}});
  scene.layers.push_back(Layer{"\u00a0\u3000", {}});  // white space beyond ASCII
  // Guest is in the scene but not in `scope.strips`, so it is never added and its soft control has
  // no strip to map to.
  scene.strips.push_back(strip(9, "Guest"));
  scene.controls = {Control{place::Soft{2}, target::Mute{who::Strip{StripId{9}}}},
                    Control{place::Push{0}, target::Mute{who::Strip{StripId{2}}}}};
  SceneScope scope;
  scope.console.layers = scope.console.controls = true;
  const auto r = scene_load_all(here, scene, scope, arms.judge());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->notices, (std::vector<std::string>{"Layer 3: not in this session",
                                                  "Layer 4: not in this session",
                                                  "a soft control of Guest: not in this session"}));
  const MixerState now = after(here, *r);
  EXPECT_EQ(now.layers[0].name, "Band");
  ASSERT_GE(now.layers[0].slots.size(), 2u);
  EXPECT_EQ(now.layers[0].slots[0], StripId{2});
  EXPECT_EQ(now.layers[0].slots[1], StripId{1});
  // Only the control on Snare arrives; the one on Guest became a notice.
  EXPECT_EQ(now.controls, std::vector<Control>{scene.controls[1]});
}

}  // namespace
}  // namespace proto
