// Parameter sync: what reaches the shared records, and what does not.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "src/engine/plan/make/rt.hpp"
#include "src/engine/plan/testing/plan.hpp"
#include "src/engine/section/shared.hpp"
#include "src/proto/testing/routing_testing.hpp"

namespace engine::plan {
namespace {

using namespace proto::routing_testing;
using proto::MixerState;
using proto::StripId;
namespace words = section::words;

// A missing record makes at() throw, which fails the test. The reference is good only while
// something still holds the record, so the removal test keeps a shared pointer instead.
const StripRt& strip_rt(const Rt& rt, std::uint32_t id) {
  return *rt.records().strips.at(StripId{id});
}
const EdgeRt& edge_rt(const Rt& rt, std::uint32_t id) {
  return *rt.records().edges.at(proto::ConnId{id});
}

// Checks the targets a strip's record gets for fader, mute, polarity and delay, with one table of
// cases run against both a new record and one that already exists.
TEST(SyncParams, StripValues) {
  struct Case {
    const char* name;
    std::function<void(MixerState&)> setup;
    float fader;
    float open;
    float polarity;
    std::uint32_t delay;
  };
  const float plus10 = std::pow(10.0f, 10.0f / 20.0f);
  // Puts strip 1 under control strip 9, with own as the strip's fader and by as the control fader.
  // The control strip is added last, so a case can reach it as strips.back().
  const auto vca = [](MixerState& s, float own, float by) {
    proto::Strip c = control(9, proto::Group{});
    c.fader_db = by;
    s.strips[0].fader_db = own;
    s.strips[0].groups = {StripId{9}};
    s.strips.push_back(c);
  };
  // The delays count frames at 48 kHz: 10 ms is 480, and so is 3.43 m at about 343 m/s. Half a
  // second is 24000, which is where 100000 samples are held.
  const std::vector<Case> cases{
      {"unity", [](MixerState&) {}, 1.0f, 1.0f, 1.0f, 0},
      {"-90 dB is silence", [](MixerState& s) { s.strips[0].fader_db = -90.0f; }, 0.0f, 1.0f, 1.0f,
       0},
      {"-90 dB stays silent under a raising control fader",
       [&](MixerState& s) { vca(s, -90.0f, 10.0f); }, 0.0f, 1.0f, 1.0f, 0},
      {"a sum above +10 dB is held at +10 dB", [&](MixerState& s) { vca(s, 6.0f, 8.0f); }, plus10,
       1.0f, 1.0f, 0},
      {"a control fader adds", [&](MixerState& s) { vca(s, -6.0f, -14.0f); }, 0.1f, 1.0f, 1.0f, 0},
      {"a muted mute group mutes its members",
       [&](MixerState& s) {
         vca(s, 0.0f, 0.0f);
         s.strips.back().mute = true;
       },
       1.0f, 0.0f, 1.0f, 0},
      {"polarity", [](MixerState& s) { s.strips[0].invert = true; }, 1.0f, 1.0f, -1.0f, 0},
      {"3.43 m at 20 degrees is 480 frames",
       [](MixerState& s) { s.strips[0].delay = proto::delay::Meters{3.43f}; }, 1.0f, 1.0f, 1.0f,
       480},
      {"10 ms", [](MixerState& s) { s.strips[0].delay = proto::delay::Ms{10.0f}; }, 1.0f, 1.0f,
       1.0f, 480},
      {"capped at half a second",
       [](MixerState& s) { s.strips[0].delay = proto::delay::Samples{100000}; }, 1.0f, 1.0f, 1.0f,
       24000},
      {"negative is none", [](MixerState& s) { s.strips[0].delay = proto::delay::Ms{-4.0f}; }, 1.0f,
       1.0f, 1.0f, 0},
  };
  for (const auto& c : cases) {
    MixerState s;
    test::open_clock(s, "C", 2, 2);
    // The strip list must be filled before setup runs, since the cases change strips[0] and may
    // append to the list.
    s.strips = {channel(1)};
    c.setup(s);
    // Both ways a record gets its values: made by this sync, or set on one made before.
    for (const bool fresh : {true, false}) {
      // A new Rt for each pass, so no record from the pass before can stand in for the one under
      // test.
      Rt rt;
      if (!fresh) {
        MixerState plain;
        test::open_clock(plain, "C", 2, 2);
        // The first sync sees the same strips, control strip included, but with strip 1 at its
        // plain values. What the second sync changes on strip 1 therefore comes from the case.
        plain.strips = s.strips;
        plain.strips[0] = channel(1);
        rt.sync_params(plain);
      }
      rt.sync_params(s);
      const StripRt& r = strip_rt(rt, 1);
      const std::string what = std::string(c.name) + (fresh ? " (new)" : " (set)");
      // Targets are compared because a value set on an existing record need not have reached its
      // current value yet.
      EXPECT_FLOAT_EQ(r.fader.target.load(), c.fader) << what;
      EXPECT_EQ(r.open.target.load(), c.open) << what;
      EXPECT_EQ(r.polarity.target.load(), c.polarity) << what;
      EXPECT_EQ(r.delay.load(), c.delay) << what;
      // Only a new record must already stand at its value, without a fade from somewhere else.
      if (fresh) {
        EXPECT_EQ(r.fader.current.load(), r.fader.target.load()) << what;
      }
    }
  }
}

// Strip 1 is muted and feeds its own send strip 2 by one route. The kind of send alone decides
// whether strip 2 closes too.
TEST(SyncParams, AParentMuteReachesSendStripsOnlyThroughRoutesThatCarryIt) {
  struct Case {
    const char* name;
    proto::Send send;
    float open;
  };
  const std::vector<Case> cases{
      {"follows_mute", proto::send::Pre{proto::tap::PreFader{}, 0.0f, true, false}, 0.0f},
      {"pre-fader without follows_mute", pre(proto::tap::PreFader{}), 1.0f},
      {"after automix", pre(proto::tap::AfterAutomix{}), 0.0f},
      {"post-fader", proto::send::Post{-3.0f}, 0.0f},
      {"plain output", proto::send::Group{}, 0.0f},
  };
  for (const auto& c : cases) {
    MixerState s;
    // The send strip names strip 1 as its parent; a mute is passed on only between such a pair.
    s.strips = {channel(1), send_strip(2, 1)};
    s.strips[0].mute = true;
    s.connections = {route(1, 1, 2, c.send)};
    Rt rt;
    rt.sync_params(s);
    EXPECT_EQ(strip_rt(rt, 2).open.target.load(), c.open) << c.name;
  }
}

// Each case changes a plain route from strip 1 to strip 2 and checks the gain, open and pan
// targets of its record.
TEST(SyncParams, Routes) {
  struct Case {
    const char* name;
    std::function<void(MixerState&)> setup;
    float gain;
    float open;
    float pan;
  };
  // About 0.501; used both for a send level and for an input trim.
  const float minus6 = std::pow(10.0f, -6.0f / 20.0f);
  const std::vector<Case> cases{
      {"plain output takes the strip's pan",
       [](MixerState& s) {
         // The two pans differ on purpose, so the result shows which of them was used.
         s.strips[0].pan = -0.25f;
         s.connections[0].pan = 0.75f;
       },
       1.0f, 1.0f, -0.25f},
      {"a send keeps its own pan and level",
       [](MixerState& s) {
         s.connections[0] = route(1, 1, 2, pre(proto::tap::PreFader{}, -6.0f));
         // Set after the route is replaced, because the line before overwrites the whole
         // connection, pan included.
         s.connections[0].pan = 0.75f;
       },
       minus6, 1.0f, 0.75f},
      {"a send at -90 dB passes nothing",
       [](MixerState& s) { s.connections[0] = route(1, 1, 2, proto::send::Post{-90.0f}); }, 0.0f,
       1.0f, 0.0f},
      {"off", [](MixerState& s) { s.connections[0].on = false; }, 1.0f, 0.0f, 0.0f},
      {"the active slot with its trim",
       [](MixerState& s) {
         // The console's slot is left at its default, and the case expects this route to be open,
         // so the default has to be the primary slot.
         s.connections[0].slot = proto::InputSlot::Primary;
         s.strips[1].trim_db = -6.0f;
       },
       minus6, 1.0f, 0.0f},
      {"the other slot is closed",
       [](MixerState& s) {
         s.connections[0].slot = proto::InputSlot::Secondary;
         // The trim still shows in the gain of a closed slot: the two are worked out separately.
         s.strips[1].secondary_trim_db = -6.0f;
       },
       minus6, 0.0f, 0.0f},
      {"the console's slot, followed",
       [](MixerState& s) {
         s.connections[0].slot = proto::InputSlot::Secondary;
         // The same slot as in the case before, now open because the console has moved to it.
         s.input_slot = proto::InputSlot::Secondary;
       },
       1.0f, 1.0f, 0.0f},
      {"a strip's own slot wins",
       [](MixerState& s) {
         s.connections[0].slot = proto::InputSlot::Secondary;
         s.input_slot = proto::InputSlot::Secondary;
         // Console and route agree on the secondary slot here, so only the strip's own mode can
         // close the route.
         s.strips[1].slot_mode = proto::SlotMode::Primary;
       },
       1.0f, 0.0f, 0.0f},
      {"a slot on a hardware end is closed",
       [](MixerState& s) {
         // The route now ends at a port, so no strip is there to own the slot.
         s.connections[0] = to_port(1, 1, port("C", 0));
         s.connections[0].slot = proto::InputSlot::Primary;
       },
       1.0f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    MixerState s;
    s.strips = {channel(1), channel(2)};
    s.connections = {route(1, 1, 2)};
    c.setup(s);
    Rt rt;
    rt.sync_params(s);
    const EdgeRt& e = edge_rt(rt, 1);
    EXPECT_FLOAT_EQ(e.gain.target.load(), c.gain) << c.name;
    EXPECT_EQ(e.open.target.load(), c.open) << c.name;
    EXPECT_EQ(e.pan.target.load(), c.pan) << c.name;
  }
  // A removed route's record goes from the table.
  MixerState s;
  s.strips = {channel(1), channel(2)};
  s.connections = {route(1, 1, 2)};
  Rt rt;
  rt.sync_params(s);
  // The strips stay and only the route goes, so an empty table shows that records are dropped by
  // connection id, even when the connection list is empty.
  s.connections.clear();
  rt.sync_params(s);
  EXPECT_TRUE(rt.records().edges.empty());
}

// Follows the same limiter records through several changes to see which are updated in place and
// which are made anew.
TEST(SyncParams, Limiters) {
  MixerState s;
  proto::DelayGroup g;
  g.name = "Hall";
  s.groups = {g};
  Rt rt;
  rt.sync_params(s);
  // One for the console and one for the single group, in that order.
  ASSERT_EQ(rt.records().limiters.size(), 2u);
  // These shared pointers keep the first records alive, so a record made later cannot get the same
  // address and the identity checks below can be trusted to mean what they say.
  const auto console = rt.records().limiters[0];
  const auto hall = rt.records().limiters[1];
  // The default ceiling is -1 dB, a gain of about 0.89.
  EXPECT_FLOAT_EQ(console->ceiling.target.load(), std::pow(10.0f, -1.0f / 20.0f));
  const float release = console->release_coef.load();

  // The look-ahead is not carried here: nothing moves.
  s.limiter.look_ms = 3.0f;
  rt.sync_params(s);
  // Exact equality is right here: the same inputs go through the same calculation.
  EXPECT_EQ(console->release_coef.load(), release);
  // Only the release: its coefficient alone.
  s.groups[0].limiter.release_ms = 500.0f;
  rt.sync_params(s);
  // The same object as before, so a changed release does not make a running limiter start again.
  EXPECT_EQ(rt.records().limiters[1], hall);
  // No device is open, so the rate is 48000, or 48 frames per ms: 500 ms is 24000 frames.
  EXPECT_FLOAT_EQ(hall->release_coef.load(), 1.0f - std::exp(-1.0f / (500.0f * 48.0f)));
  EXPECT_EQ(hall->on.target.load(), 0.0f);
  // A release that is not a number takes the default of 100 ms.
  s.groups[0].limiter.release_ms = std::numeric_limits<float>::quiet_NaN();
  rt.sync_params(s);
  EXPECT_FLOAT_EQ(hall->release_coef.load(), 1.0f - std::exp(-1.0f / (100.0f * 48.0f)));
  // A renamed group: every limiter starts again.
  s.groups[0].name = "Foyer";
  rt.sync_params(s);
  // The console's limiter was not renamed but is replaced too, because the whole list is emptied.
  EXPECT_NE(rt.records().limiters[0], console);
  EXPECT_NE(rt.records().limiters[1], hall);
  // The list holds group names only; the console's limiter has none.
  EXPECT_EQ(rt.limiter_names(), std::vector<std::string>{"Foyer"});
  // On, ceiling at -90 dB, pairs.
  s.limiter = proto::Limiter{true, -90.0f, 0.0f, 100.0f, proto::LimiterLink::Pairs};
  rt.sync_params(s);
  const auto& l = *rt.records().limiters[0];
  EXPECT_EQ(l.on.target.load(), 1.0f);
  // Exactly zero, not a very small gain: -90 dB counts as silence.
  EXPECT_EQ(l.ceiling.target.load(), 0.0f);
  EXPECT_EQ(l.pairs.target.load(), 1.0f);
}

// Removal takes two steps: the level target drops to zero first, and the record goes at a later
// sync once the current level is zero.
TEST(SyncParams, ARemovedOscillatorFadesOutThenGoes) {
  MixerState s;
  s.oscs = {proto::Osc{5, true, proto::OscSignal::Sine, 440.0f, 2.0f, -26.0f}};
  Rt rt;
  rt.sync_params(s);
  ASSERT_EQ(rt.records().oscs.size(), 1u);
  // The copy keeps the record usable after the table drops it and lets the test play the audio
  // side.
  const auto osc = rt.records().oscs[0].second;
  EXPECT_EQ(osc->level.current.load(), 0.0f);  // a new oscillator fades in
  EXPECT_FLOAT_EQ(osc->level.target.load(), std::pow(10.0f, -6.0f / 20.0f));  // level_db + 20
  EXPECT_EQ(osc->hz.load(), 440.0f);

  s.oscs.clear();
  // Without this the level would still be zero, as nothing runs the ramp here, and the next sync
  // would drop the record at once.
  osc->level.current.store(0.3f);  // sounding
  rt.sync_params(s);
  ASSERT_EQ(rt.records().oscs.size(), 1u);
  EXPECT_EQ(osc->level.target.load(), 0.0f);
  // A rebuild in between keeps it too.
  describe(rt.records(), s);
  // describe is given a state without the oscillator, and the record that is still fading must
  // stay in the table.
  ASSERT_EQ(rt.records().oscs.size(), 1u);
  osc->level.current.store(0.0f);  // the audio side has faded it out
  rt.sync_params(s);
  EXPECT_TRUE(rt.records().oscs.empty());
}

TEST(SyncParams, WatchingAStageRepublishesTheSameSectionWithTheLargestCrossFade) {
  MixerState s;
  s.strips = {channel(1)};
  Rt rt;
  rt.sync_params(s);
  const auto& r = strip_rt(rt, 1);
  // The sequence number shows whether something was published, even if the words came out the
  // same.
  const auto seq = r.shared.sequence();
  rt.sync_params(s);
  EXPECT_EQ(r.shared.sequence(), seq);  // nothing changed: nothing published
  // No sync_params call follows before the checks, so watch_stage has to get the section published
  // itself.
  rt.watch_stage(s, StripId{1}, Stage::Eq, 1);
  EXPECT_GT(r.shared.sequence(), seq);
  EXPECT_EQ(r.shared.word(words::kCrossfade), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(r.shared.word(words::kWatched), section::stage_bit(Stage::Eq));
  // Eq plus one; zero is kept for no analysed stage.
  EXPECT_EQ(r.analysed.load(), 2);
  // A section change without a glide cuts over.
  s.strips[0].section.eq.on = true;
  // The stage is still watched, but the section itself differs now, so the largest cross-fade no
  // longer applies.
  rt.sync_params(s);
  EXPECT_EQ(r.shared.word(words::kCrossfade), 0u);
}

// Checks that a fader and a send with different distances to go use the same glide and finish on
// the same tick, and that the section's cross-fade gets the same length.
TEST(SyncParams, AThousandMsGlideArrivesTogether) {
  MixerState s;
  s.strips = {channel(1)};
  s.strips[0].fader_db = -20.0f;
  // The route leads from strip 1 back to itself, which is enough because only the gain in its
  // record is looked at.
  s.connections = {route(1, 1, 1, pre(proto::tap::PreFader{}, -40.0f))};
  Rt rt;
  rt.sync_params(s);
  // These changes are all made before one sync, so they share the single glide request.
  s.strips[0].fader_db = 0.0f;
  s.strips[0].pan = 0.5f;
  s.strips[0].section.eq.on = true;
  s.connections[0] = route(1, 1, 1, pre(proto::tap::PreFader{}, 0.0f));
  rt.request_glide(1000.0f);  // 200 ticks
  rt.sync_params(s);

  // Not const, since the test advances the ramps itself in place of the audio side.
  auto& fader = rt.records().strips.at(StripId{1})->fader;
  auto& send = rt.records().edges.at(proto::ConnId{1})->gain;
  // The step is counted in doublings of the gain, each about 6.02 dB: 20 dB is 3.32 doublings, or
  // about 0.0166 per tick over 200 ticks.
  EXPECT_FLOAT_EQ(fader.step.load(), 20.0f / 6.0206003f / 200.0f);
  EXPECT_EQ(fader.log.load(), 1);
  // Twice the distance in the same number of ticks, so twice the step.
  EXPECT_FLOAT_EQ(send.step.load(), 40.0f / 6.0206003f / 200.0f);
  EXPECT_EQ(strip_rt(rt, 1).shared.word(words::kCrossfade), 48000u);  // one second of frames

  // Both gains arrive together, one fade length later, halfway in dB at the middle.
  for (int tick = 0; tick < 100; ++tick) {
    fader.advance(1.0f);
    send.advance(1.0f);
  }
  // Halfway through, the fader has covered 10 of its 20 dB and the send 20 of its 40 dB.
  EXPECT_NEAR(20.0f * std::log10(fader.current.load()), -10.0f, 0.01f);
  EXPECT_NEAR(20.0f * std::log10(send.current.load()), -20.0f, 0.01f);
  for (int tick = 0; tick < 100; ++tick) {
    fader.advance(1.0f);
    send.advance(1.0f);
  }
  EXPECT_NEAR(fader.current.load(), 1.0f, 1e-4f);
  EXPECT_NEAR(send.current.load(), 1.0f, 1e-4f);

  // The request is used up: the next change jumps.
  s.strips[0].fader_db = -6.0f;
  rt.sync_params(s);
  // A zero step shows that the value was set without a glide.
  EXPECT_EQ(fader.step.load(), 0.0f);
}

TEST(SyncParams, SoloSendsAndBusFeeds) {
  MixerState s;
  s.strips = {channel(1), channel(2)};
  // Bus 9 lies beyond the feeds that can exist, so strip 1 gets a send record for it but no feed.
  s.strips[0].solo_to = {0, 9};
  s.solo_buses.resize(9);
  s.solos = {StripId{1}};
  Rt rt;
  rt.sync_params(s);
  // These references stay good over the later syncs, which update the same tables in place.
  const auto& sends = rt.records().solo_edges;
  EXPECT_EQ(sends.at({StripId{1}, 0})->gain.target.load(), 1.0f);
  // Strip 2 is not soloed, yet its send record must exist at gain 0; at() would throw if it did
  // not.
  EXPECT_EQ(sends.at({StripId{2}, 0})->gain.target.load(), 0.0f);
  const auto& feeds = rt.records().solo_bus_edges;
  EXPECT_EQ(feeds.size(), 8u);  // buses 0 to 7; 8 and 9 never get a feed
  EXPECT_EQ(feeds.count(8), 0u);
  EXPECT_EQ(feeds.at(0)->gain.target.load(), 0.0f);  // something is soloed to it
  EXPECT_EQ(feeds.at(1)->gain.target.load(), 1.0f);
  // A listen switch mutes the solo send and still takes the bus.
  s.strips[0].section.comp.listen = true;
  rt.sync_params(s);
  // Strip 1 is still soloed, but listening takes its solo send down.
  EXPECT_EQ(sends.at({StripId{1}, 0})->gain.target.load(), 0.0f);
  // The feed stays silent, so the bus does not return to what it follows while something is
  // listened to.
  EXPECT_EQ(feeds.at(0)->gain.target.load(), 0.0f);
  // A bus left out of solo_to loses its send record.
  s.strips[0].solo_to = {0};
  rt.sync_params(s);
  // The sends are dropped by strip and bus together, so the pair for bus 9 goes while strip 1
  // itself stays.
  EXPECT_EQ(sends.count({StripId{1}, 9}), 0u);
}

TEST(SyncParams, ARemovedStripLeavesTheTablesAndTheRunningPlanKeepsItsRecord) {
  MixerState s;
  s.strips = {channel(1), channel(2)};
  Rt rt;
  rt.sync_params(s);
  // This copy plays the part of a running plan that still uses the strip's record.
  const auto held = rt.records().strips.at(StripId{2});
  s.strips.pop_back();
  rt.sync_params(s);
  EXPECT_EQ(rt.records().strips.count(StripId{2}), 0u);
  // A count of one shows that no table kept a hidden reference, so the record is freed when its
  // last user lets go.
  EXPECT_EQ(held.use_count(), 1);  // only the holder here, standing for the plan
  EXPECT_EQ(rt.records().pan_law->load(), static_cast<std::uint32_t>(s.pan_law));
}

}  // namespace
}  // namespace engine::plan
