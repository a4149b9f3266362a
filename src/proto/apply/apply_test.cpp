/*
 * Applies deltas to small hand-built states and checks both what is written and what must stay
 * untouched. Most tests start from two_strips(), change fields directly to set up a case, then
 * call apply and compare fields or whole states. The session's changed mark is part of those
 * states, so it counts in whole comparisons. Covered are batches against single writes, the id
 * counters at the 32-bit limit, the clearing and renumbering of references on removal, loading,
 * layers with locked slots, and the defaults.
 */
#include "src/proto/apply/apply.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

// The counter is one past the highest id, as writes through apply would leave it; the counter
// tests rely on this 3.
MixerState two_strips() {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2)};
  s.next_id = 3;
  return s;
}

// A batch carries what it knows of the listen switches from one change to the next; the state
// it leaves is the one its changes leave written one by one.
TEST(ApplyTest, ABatchWritesAsItsChangesOneByOne) {
  // With `solo_to` false the strip listens but feeds no solo bus, which gives the repair after the
  // write something to act on.
  const auto listening = [](std::uint32_t id, bool solo_to = true) {
    Strip x = strip(id);
    x.section.comp.listen = true;
    x.solo_to = {};
    if (solo_to) x.solo_to = {0};  // heard on the solo bus, so the listen stays
    return x;
  };
  const auto louder = [](std::uint32_t id) {
    Strip x = strip(id);
    x.fader_db = -4.0f;
    return x;
  };
  const Connection from_solo{ConnId{5}, source::Solo{0}, dest::Strip{StripId{1}}};
  MixerState base = fresh();
  base.strips = {strip(1), strip(2), strip(3)};
  base.next_id = 4;
  MixerState one_listens = base;
  // Starts with a listener, so the first look at the strips in the batch must find it, although
  // the first two changes write other strips.
  one_listens.strips[2] = listening(3);
  // The first case starts silent and gains listeners. The second starts with one and switches it
  // off. The third brings a listening strip in through StripAt and a nested batch, after which an
  // answer carried from before would be out of date.
  const std::vector<std::pair<MixerState, std::vector<Delta>>> cases = {
      {base,
       {delta::Strip{listening(1)}, delta::Strip{louder(2)}, delta::Strip{listening(3, false)},
        delta::Strip{listening(2)}, delta::Connected{from_solo}, delta::Strip{louder(3)}}},
      {one_listens,
       {delta::Strip{louder(1)}, delta::Strip{louder(2)}, delta::Strip{strip(3)},
        delta::Strip{listening(2, false)}, delta::Disconnected{ConnId{5}},
        delta::Strip{louder(1)}}},
      {base,
       {delta::Strip{louder(1)}, delta::StripAt{listening(7), 0, 5}, delta::Strip{louder(2)},
        delta::Batch{{delta::Strip{listening(1)}, delta::Strip{louder(3)}}},
        delta::Connected{from_solo}, delta::Strip{louder(7)}, delta::StripRemoved{StripId{7}},
        delta::Strip{louder(3)}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    MixerState batched = cases[i].first;
    // Gets its changes through separate calls, which carry nothing between them, so it is the
    // reference for the batched state.
    MixerState each = cases[i].first;
    apply(batched, delta::Batch{cases[i].second});
    for (const auto& d : cases[i].second) apply(each, d);
    EXPECT_EQ(batched, each) << "case " << i;
  }
}

TEST(ApplyTest, ListenOnlyChangesLeaveTheSessionClean) {
  MixerState s = two_strips();
  Strip listening = s.strips[0];
  listening.section.eq.listen = 3;
  apply(s, delta::Strip{listening});
  EXPECT_FALSE(s.session.dirty);
  EXPECT_EQ(s.strips[0].section.eq.listen, std::optional<std::uint8_t>{3});

  // Copied after the first write, so the listen switch is on in both old and new strip. The
  // comparison has to look past it and still find the fader.
  Strip louder = s.strips[0];
  louder.fader_db = -3.0f;
  apply(s, delta::Strip{louder});
  EXPECT_TRUE(s.session.dirty) << "the fader is saved";

  // Here neither strip listens, so the change is marked by the early return, without comparing the
  // strips.
  MixerState quiet = two_strips();
  Strip fader = quiet.strips[1];
  fader.fader_db = -6.0f;
  apply(quiet, delta::Strip{fader});
  EXPECT_TRUE(quiet.session.dirty);

  MixerState events = two_strips();
  // None of these three marks the session by itself, and the batch around them must not add a
  // mark.
  apply(events, delta::Batch{{delta::Notice{"hi"}, delta::MuteAll{true}, delta::Solos{}}});
  EXPECT_FALSE(events.session.dirty);
  EXPECT_TRUE(events.mute_all);
}

TEST(ApplyTest, StripAndTemplateWritesKeepTheCounters) {
  MixerState s = two_strips();
  // Both routes leave strip 1, but just the first follows its tap, so a single strip write shows
  // both outcomes.
  s.connections = {route(1, 1, 2, pre(tap::PreFader{}, true)), route(2, 1, 2, pre(tap::Input{}))};
  apply(s, delta::Strip{strip(40)});
  EXPECT_EQ(s.strips.back().id, StripId{40});
  EXPECT_EQ(s.next_id, 41u);

  Strip tapped = s.strips[0];
  tapped.send_tap = tap::AfterInsert{1};
  apply(s, delta::Strip{tapped});
  EXPECT_EQ(std::get<send::Pre>(std::get<source::Strip>(s.connections[0].from).send).tap,
            Tap{tap::AfterInsert{1}});
  EXPECT_EQ(std::get<send::Pre>(std::get<source::Strip>(s.connections[1].from).send).tap,
            Tap{tap::Input{}})
      << "a send that does not follow keeps its tap";

  // Pushed straight into the list instead of applied, so the counter stays at 41 and not 51, and
  // the check after the template write sees that write's effect alone.
  Strip editor = strip(50);
  editor.edits = 7;
  s.strips.push_back(editor);
  Template t{7, "Vocals", {}, {}, {}};
  t.file.strip.id = StripId{4294967290u};
  apply(s, delta::Template{t});
  EXPECT_EQ(s.next_template, 8u);
  EXPECT_EQ(s.next_id, 41u) << "a template strip id in the reserved range moves nothing";
  EXPECT_EQ(s.strips.back().name, "Vocals");

  // Template 8 refers to 7 in both of its lists and strip 1 refers to it as well, so removing 7
  // has three references to clear.
  s.templates.push_back(Template{8, "Keys", {}, {7}, {7}});
  s.strips[0].template_ = 7;
  apply(s, delta::TemplateRemoved{7});
  ASSERT_EQ(s.templates.size(), 1u);
  EXPECT_TRUE(s.templates[0].auto_to.empty());
  EXPECT_TRUE(s.templates[0].shared_to.empty());
  EXPECT_FALSE(s.strips[0].template_);
}

// A route raises the next route id to its own plus one in 32 bits: the largest id wraps to 0
// and leaves the counter as it was, so the session can still make routes.
TEST(ApplyTest, ARouteRaisesTheNextRouteId) {
  // Each pair is the route id written and the counter expected after it, starting from 5. The last
  // id wraps to 0, and the larger of 5 and 0 is 5.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {5, 6}, {4294967294u, 4294967295u}, {4294967295u, 5}};
  for (const auto& [id, next] : cases) {
    MixerState s = two_strips();
    s.next_conn = 5;
    apply(s, delta::Connected{route(id, 1, 2)});
    EXPECT_EQ(s.next_conn, next) << id;
  }
}

// A strip, added or put in a slot, raises the next strip id the same way.
TEST(ApplyTest, AStripRaisesTheNextStripId) {
  // Starting from 3: id 2 overwrites a strip already there and moves nothing, and the largest id
  // wraps to 0 and leaves 3.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {5, 6}, {2, 3}, {4294967294u, 4294967295u}, {4294967295u, 3}};
  for (const auto& [id, next] : cases) {
    MixerState s = two_strips();
    apply(s, delta::Strip{strip(id)});
    EXPECT_EQ(s.next_id, next) << "Strip " << id;
    // Strip 2 is already in the state, and StripAt appends without a search, so that id would be
    // there twice.
    if (id <= 2) continue;
    s = two_strips();
    apply(s, delta::StripAt{strip(id), 0, 0});
    EXPECT_EQ(s.next_id, next) << "StripAt " << id;
  }
}

TEST(ApplyTest, RemovingAStripTakesItsSendStripsAndReferences) {
  MixerState s = two_strips();
  Strip send = strip(3);
  send.send_of = StripId{1};
  Strip keyed = strip(4);
  keyed.key = Key{StripId{1}, false};
  keyed.comp_key = Key{StripId{3}, false};
  keyed.groups = {StripId{1}, StripId{2}};
  s.strips.push_back(send);
  s.strips.push_back(keyed);
  // Strip 3 is a send strip of 1 and goes with it, which takes the first two routes; the one from
  // 2 to 4 stays.
  s.connections = {route(1, 1, 3), route(2, 3, 2), route(3, 2, 4)};
  s.solos = {StripId{1}, StripId{2}};
  s.recall_safe = {StripId{3}};
  s.channel_list = {StripId{1}, StripId{2}};
  s.solo.follow = StripId{1};
  s.layers[0].slots = {StripId{1}, StripId{3}, StripId{2}};
  // The first control acts on strip 1. The second acts on 2 but sends to 3, so it goes too, and
  // the third is the one left.
  s.controls = {Control{place::Soft{0}, target::Mute{who::Strip{StripId{1}}}},
                Control{place::Rotary{1}, target::Send{who::Strip{StripId{2}}, StripId{3}}},
                Control{place::Soft{2}, target::Mute{who::Strip{StripId{2}}}}};
  Template t{1, "T", {}, {}, {}};
  t.file.strip.groups = {StripId{1}};
  t.file.outputs = {route(9, 0, 1)};
  s.templates = {t};

  apply(s, delta::StripRemoved{StripId{1}});
  EXPECT_EQ(s.strips.size(), 2u);
  EXPECT_EQ(s.connections.size(), 1u);
  EXPECT_EQ(s.solos, std::vector<StripId>{StripId{2}});
  EXPECT_TRUE(s.recall_safe.empty());
  EXPECT_EQ(s.channel_list, std::vector<StripId>{StripId{2}});
  EXPECT_FALSE(s.solo.follow);
  EXPECT_EQ(s.layers[0].slots,
            (std::vector<std::optional<StripId>>{std::nullopt, std::nullopt, StripId{2}}));
  ASSERT_EQ(s.controls.size(), 1u) << "the Send to the send strip goes too";
  EXPECT_EQ(s.controls[0].place, Place{place::Soft{2}});
  // Strips 2 and 4 remain, so index 1 is now strip 4, the one whose keys and groups named the
  // removed strips.
  const Strip& k = s.strips[1];
  EXPECT_FALSE(k.key);
  EXPECT_FALSE(k.comp_key);
  EXPECT_EQ(k.groups, std::vector<StripId>{StripId{2}});
  EXPECT_TRUE(s.templates[0].file.strip.groups.empty());
  EXPECT_TRUE(s.templates[0].file.outputs.empty());
  EXPECT_TRUE(s.session.dirty);
}

TEST(ApplyTest, RemovingNumberedBusesOscillatorsAndAutomixGroupsRenumbers) {
  MixerState s = two_strips();
  s.solo_buses = {SoloBus{"A"}, SoloBus{"B"}, SoloBus{"C"}};
  // Buses in the list count from 1, as 0 is the main solo bus. Removing 2 takes B, drops the 2
  // here and turns 3 into 2, which leaves 0, 2.
  s.strips[0].solo_to = {0, 2, 3};
  s.connections = {Connection{ConnId{1}, source::Solo{2}, dest::Hw{port("d", 0)}},
                   Connection{ConnId{2}, source::Solo{3}, dest::Hw{port("d", 1)}}};
  // A template carries routes and solo buses of its own, renumbered with the state's.
  Template t;
  t.file.strip = strip(0);
  t.file.strip.solo_to = {1, 3};
  SendStripFile send;
  send.strip = strip(0);
  send.strip.solo_to = {0, 2, 3};
  send.outputs = {Connection{ConnId{3}, source::Solo{3}, dest::Hw{port("d", 2)}}};
  t.file.send_strips = {send};
  t.file.inputs = {Connection{ConnId{1}, source::Solo{2}, dest::Strip{StripId{0}}},
                   Connection{ConnId{2}, source::Solo{3}, dest::Strip{StripId{0}}}};
  s.templates = {t};
  const MixerState before = s;
  apply(s, delta::SoloBusRemoved{0});
  apply(s, delta::SoloBusRemoved{4});
  // The two removals that did nothing still marked the session, so its record is put back before
  // the whole states are compared.
  s.session = before.session;
  EXPECT_EQ(s, before) << "bus 0 and buses past the list stay";
  apply(s, delta::SoloBusRemoved{2});
  EXPECT_EQ(s.solo_buses.size(), 2u);
  EXPECT_EQ(s.solo_buses[1].name, "C");
  ASSERT_EQ(s.connections.size(), 1u);
  EXPECT_EQ(s.connections[0].from, Source{source::Solo{2}});
  EXPECT_EQ(s.strips[0].solo_to, (std::vector<std::uint8_t>{0, 2}));
  const StripFile& file = s.templates[0].file;
  ASSERT_EQ(file.inputs.size(), 1u) << "the template's route from the removed bus goes";
  EXPECT_EQ(file.inputs[0].from, Source{source::Solo{2}});
  EXPECT_EQ(file.strip.solo_to, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(file.send_strips[0].strip.solo_to, (std::vector<std::uint8_t>{0, 2}));
  EXPECT_EQ(file.send_strips[0].outputs[0].from, Source{source::Solo{2}});

  // Oscillators count from 0 by their place in the list, unlike the solo buses. Removing 1 drops
  // the route from it and makes the route from 2 one from 1.
  s.oscs = {Osc{}, Osc{1}, Osc{2}};
  s.connections = {Connection{ConnId{3}, source::Osc{1}, dest::Hw{port("d", 0)}},
                   Connection{ConnId{4}, source::Osc{2}, dest::Hw{port("d", 1)}}};
  s.templates[0].file.inputs = {Connection{ConnId{1}, source::Osc{1}, dest::Strip{StripId{0}}},
                                Connection{ConnId{2}, source::Osc{2}, dest::Strip{StripId{0}}}};
  apply(s, delta::OscRemoved{0});
  EXPECT_EQ(s.oscs.size(), 3u) << "the first oscillator stays";
  apply(s, delta::OscRemoved{1});
  EXPECT_EQ(s.oscs.size(), 2u);
  ASSERT_EQ(s.connections.size(), 1u);
  EXPECT_EQ(s.connections[0].from, Source{source::Osc{1}});
  ASSERT_EQ(s.templates[0].file.inputs.size(), 1u);
  EXPECT_EQ(s.templates[0].file.inputs[0].from, Source{source::Osc{1}})
      << "the template's route follows its oscillator down the list";

  // Groups count from 0 as well: without group 1, its member belongs to none and the members of 2
  // move to 1, in the template too.
  s.automix = {AutomixGroup{"a"}, AutomixGroup{"b"}, AutomixGroup{"c"}};
  s.strips[0].automix = Automix{1, 0.0f};
  s.strips[1].automix = Automix{2, 0.0f};
  s.templates[0].file.strip.automix = Automix{2, 0.0f};
  apply(s, delta::AutomixGroupRemoved{1});
  EXPECT_FALSE(s.strips[0].automix);
  EXPECT_EQ(s.strips[1].automix->group, 1);
  EXPECT_EQ(s.templates[0].file.strip.automix->group, 1);
}

TEST(ApplyTest, SoloListsAndTheLoadedState) {
  MixerState s = two_strips();
  s.strips.push_back(strip(3));
  const SoloBus main = s.solo;
  apply(s, delta::SoloBuses{});
  EXPECT_EQ(s.solo, main);
  s.solos = {StripId{1}, StripId{2}, StripId{3}};
  // Turning exclusive solo on with three solos in the list keeps the last one.
  apply(s, delta::SoloExclusive{true});
  EXPECT_EQ(s.solos, std::vector<StripId>{StripId{3}});

  s.devices = {DeviceInfo{"here", "Here"}};
  s.takes = {TakeInfo{"t1"}};
  // Devices and takes differ on both sides to show that a load keeps the state's own, while tempo
  // and strips come from the loaded state.
  auto loaded = std::make_shared<MixerState>(fresh());
  loaded->devices = {DeviceInfo{"there", "There"}};
  loaded->takes = {TakeInfo{"t2"}};
  loaded->tempo_bpm = 90.0f;
  apply(s, delta::Loaded{loaded});
  EXPECT_EQ(s.devices, (std::vector<DeviceInfo>{DeviceInfo{"here", "Here"}}));
  EXPECT_EQ(s.takes[0].name, "t1");
  EXPECT_EQ(s.tempo_bpm, 90.0f);
  EXPECT_TRUE(s.strips.empty());
}

TEST(ApplyTest, LayerWrites) {
  MixerState s = two_strips();
  s.layers.emplace_back();
  const MixerState before = s;
  apply(s, delta::LayerRenamed{5, "x"});
  EXPECT_EQ(s.layers, before.layers);
  // Layer 5 does not exist yet, so the layers up to it are added, and the new layer grows to four
  // slots to hold slot 3.
  apply(s, delta::Slot{5, 3, StripId{1}});
  ASSERT_EQ(s.layers.size(), 6u);
  EXPECT_EQ(s.layers[5].slots, (std::vector<std::optional<StripId>>{{}, {}, {}, StripId{1}}));
  EXPECT_TRUE(s.layers[2].slots.empty());

  MixerState locked = before;
  locked.locked_slots = {3};
  apply(locked, delta::Slot{5, 3, StripId{2}});
  // at() throws for a missing slot, so this also checks that each layer was grown far enough.
  for (const auto& l : locked.layers) EXPECT_EQ(l.slots.at(3), StripId{2});
  apply(locked, delta::LayerAdded{});
  EXPECT_EQ(locked.layers.back().slots.at(3), StripId{2}) << "a new layer shows locked slots";
  // Seven layers stand here, the write to layer 5 having made six and LayerAdded one more, so 6 is
  // the last valid position.
  apply(locked, delta::LayerMoved{6, 0});
  apply(locked, delta::LayerRemoved{0});
  EXPECT_EQ(locked.layers.size(), 6u);
}

TEST(ApplyTest, EnsureDefaultsFillsWhatMustNotBeEmpty) {
  // A bare record instead of fresh(), so that the fields to be filled are really empty.
  MixerState s;
  ensure_defaults(s);
  EXPECT_EQ(s.layers.size(), 1u);
  EXPECT_EQ(s.automix, (std::vector<AutomixGroup>{AutomixGroup{"", true}}));
  EXPECT_EQ(s.oscs, (std::vector<Osc>{Osc{0, false, OscSignal::Pink, 1000.0f, 4.0f, -20.0f}}));
  EXPECT_EQ(s.block_size, 32u);
  EXPECT_EQ(s.tempo_bpm, 120.0f);
  s.layers.emplace_back();
  // NaN must be replaced like an empty tempo, while the second layer and the block size of 64 are
  // valid and have to survive the second run.
  s.tempo_bpm = std::nanf("");
  s.block_size = 64;
  ensure_defaults(s);
  EXPECT_EQ(s.layers.size(), 2u);
  EXPECT_EQ(s.tempo_bpm, 120.0f);
  EXPECT_EQ(s.block_size, 64u);
}

}  // namespace
}  // namespace proto
