/*
 * Builds two small mixer states that describe one console under different ids, alters one or both,
 * and checks how disturbing scene_verdicts calls the recall. The table test makes a small change
 * per case and requests every part, so the verdict shows the level which that change reaches. The
 * later tests request selected parts, then strips whose answer is settled before any part is
 * compared. Requests carry ids of the source state, while recall safety is set with ids of the
 * receiving state.
 */
#include "src/proto/recall/verdict.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

// Here: channel 1 "Ch" fed from port in:0, sending to bus 2 and to out:0. The source holds
// the same console under other ids (1 is 11, 2 is 12), so every comparison goes through the
// matches.
struct Pair {
  MixerState here;
  MixerState source;
  Pair() {
    here.strips = {strip(1, "Ch"), strip(2, "Bus")};
    // The connections stand in another order and under other ids than in the source: the route to
    // the bus is index 1 here but index 2 there. Cases that replace a connection by index rely on
    // this.
    here.connections = {from_port(1, port("in", 0), 1), route(2, 1, 2),
                        to_port(3, 1, port("out", 0))};
    source.strips = {strip(11, "Ch"), strip(12, "Bus")};
    source.connections = {from_port(5, port("in", 0), 11), to_port(6, 11, port("out", 0)),
                          route(7, 11, 12)};
  }
  // The source strip that is matched with strip 1 here. Call it again after adding to
  // source.strips, since a push_back may reallocate and leave an earlier reference dangling.
  Strip& ch() { return source.strips[0]; }
  RecallVerdict verdict(const StripParts& parts, std::uint32_t id = 11) {
    // The size check doesn't stop the test, so the reads below use at(), which throws on an empty
    // result instead of reading past its end.
    const auto v = scene_verdicts(here, source, {{StripId{id}, parts}});
    EXPECT_EQ(v.size(), 1u);
    EXPECT_EQ(v.at(0).first, StripId{id});
    return v.at(0).second;
  }
};

// Each case starts from a pair without differences, so the expected verdict comes from the change
// alone.
TEST(SceneVerdicts, EachPartRaisesToItsLevel) {
  using V = RecallVerdict;
  struct Case {
    const char* what;
    std::function<void(Pair&)> change;
    V want;
  };
  // Only gain and instance vary between calls; the path and the other values stay the same, so two
  // results always describe the same plug-in.
  const auto vst = [](float gain, std::uint32_t instance = 0) {
    return InsertKind{insert::Vst3{"/p/Verb.vst3", std::nullopt, false, gain, 1.0f, instance}};
  };
  const Case cases[] = {
      {"nothing differs", [](Pair&) {}, V::NoChange},
      {"listen switches and the EQ listen band",
       [](Pair& p) {
         // All four listen settings change at once, and together they still count as no change.
         p.ch().section.gate.key_listen = true;
         p.ch().section.comp.listen = true;
         p.ch().section.deess.listen = true;
         p.ch().section.eq.listen = 3;
       },
       V::NoChange},
      {"a name", [](Pair& p) { p.ch().name = "Kick"; }, V::NotHere},
      {"a colour", [](Pair& p) { p.ch().color = 3; }, V::Glides},
      {"the width", [](Pair& p) { p.ch().width = Width::Stereo; }, V::Crossfades},
      {"the delay", [](Pair& p) { p.ch().delay = delay::Samples{0}; }, V::Glides},
      {"a stage", [](Pair& p) { p.ch().section.sat.on = !p.ch().section.sat.on; }, V::Glides},
      {"a gate key on the same strip through the matches",
       [](Pair& p) {
         // The raw ids 12 and 2 differ, but both name the "Bus" strip of their own state, so the
         // keys are equal.
         p.ch().key = Key{StripId{12}, false};
         p.here.strips[0].key = Key{StripId{2}, false};
       },
       V::NoChange},
      {"a compressor key to a strip with no counterpart",
       [](Pair& p) {
         // The source has no strip 99, so this key can't be matched with the key to strip 2 here
         // and counts as a difference.
         p.ch().comp_key = Key{StripId{99}, false};
         p.here.strips[0].comp_key = Key{StripId{2}, false};
       },
       V::Glides},
      {"the order", [](Pair& p) { std::swap(p.ch().order[0], p.ch().order[1]); }, V::Crossfades},
      {"a plug-in filled",
       [&](Pair& p) {
         // The plug-in goes into the second slot while the first stays empty.
         p.ch().inserts = {std::nullopt, vst(0)};
       },
       V::PluginsReload},
      {"the same plug-in, another gain",
       [&](Pair& p) {
         // The instance numbers differ as well as the gain, yet the result stays at a glide:
         // another instance number alone must not ask for a reload.
         p.ch().inserts = {vst(-3, 2)};
         p.here.strips[0].inserts = {vst(0, 0)};
       },
       V::Glides},
      {"slot 5 and on are never looked at",
       [&](Pair& p) { p.ch().inserts = {{}, {}, {}, {}, {}, vst(0)}; }, V::NoChange},
      {"its own process", [](Pair& p) { p.ch().own_process = true; }, V::ShortGap},
      {"only the lateness", [](Pair& p) { p.ch().late = late::Auto{}; }, V::Crossfades},
      {"the send tap", [](Pair& p) { p.ch().send_tap = tap::Input{}; }, V::Glides},
      {"the send tap under a route that follows it",
       [](Pair& p) {
         // The tap change is the one that only glides in the case above. Both states get the same
         // pre-fader send, so the higher verdict comes from the route following the tap and not
         // from a difference between the routes.
         p.ch().send_tap = tap::Input{};
         p.here.connections[1] = route(2, 1, 2, pre(tap::PreFader{}, true));
         p.source.connections[2] = route(7, 11, 12, pre(tap::PreFader{}, true));
       },
       V::Crossfades},
      {"the automix weight",
       [](Pair& p) {
         p.ch().automix = Automix{0, -2.0f};
       },
       V::Glides},
      {"the fader", [](Pair& p) { p.ch().fader_db = -10; }, V::Glides},
      {"a control strip's membership",
       [](Pair& p) {
         // The control strip is added to both states, so it has a counterpart and only the
         // membership of the channel differs.
         p.source.strips.push_back(strip(13, "VCA"));
         p.source.strips.back().group = Group{};
         p.here.strips.push_back(strip(3, "VCA"));
         p.here.strips.back().group = Group{};
         p.ch().groups = {StripId{13}};
       },
       V::Glides},
      {"the same membership through the matches",
       [](Pair& p) {
         p.source.strips.push_back(strip(13, "VCA"));
         p.source.strips.back().group = Group{};
         p.here.strips.push_back(strip(3, "VCA"));
         p.here.strips.back().group = Group{};
         // Groups are compared through the matches like keys: 13 there and 3 here are the same
         // control strip.
         p.ch().groups = {StripId{13}};
         p.here.strips[0].groups = {StripId{3}};
       },
       V::NoChange},
      {"an input's pan", [](Pair& p) { p.source.connections[0].pan = 0.5f; }, V::Glides},
      {"an input from another port",
       [](Pair& p) { p.source.connections[0] = from_port(5, port("in", 1), 11); }, V::Crossfades},
      {"an output's send kind",
       [](Pair& p) { p.source.connections[2] = route(7, 11, 12, pre(tap::Input{})); },
       V::Crossfades},
      {"an output's level only",
       [](Pair& p) { p.source.connections[2] = route(7, 11, 12, send::Post{-6.0f}); }, V::Glides},
      {"a send strip that goes elsewhere",
       [](Pair& p) {
         // Both states have a matching send strip that belongs to the channel, but one feeds out:5
         // and the other out:6. The request names only channel 11, so the gap shows that its send
         // strips are compared along with it.
         p.source.strips.push_back(strip(14, "Send"));
         p.source.strips.back().send_of = StripId{11};
         p.source.connections.push_back(route(8, 11, 14));
         p.source.connections.push_back(to_port(9, 14, port("out", 5)));
         p.here.strips.push_back(strip(4, "Send"));
         p.here.strips.back().send_of = StripId{1};
         p.here.connections.push_back(route(10, 1, 4));
         p.here.connections.push_back(to_port(11, 4, port("out", 6)));
       },
       V::ShortGap},
  };
  for (const auto& c : cases) {
    // A new pair per case keeps one change from leaking into the next.
    Pair p;
    c.change(p);
    EXPECT_EQ(p.verdict(every_part()), c.want) << c.what;
  }
}

TEST(SceneVerdicts, OnlyTheRequestedPartsCount) {
  Pair p;
  // Two parts differ from the start, the order (a crossfade) and the fader (a glide). Selecting
  // none, then the fader, then both raises the verdict step by step.
  std::swap(p.ch().order[0], p.ch().order[1]);
  p.ch().fader_db = -5;
  StripParts parts;
  EXPECT_EQ(p.verdict(parts), RecallVerdict::NoChange);
  parts.fader_mute = true;
  EXPECT_EQ(p.verdict(parts), RecallVerdict::Glides);
  parts.order = true;
  EXPECT_EQ(p.verdict(parts), RecallVerdict::Crossfades);
}

TEST(SceneVerdicts, FinalAnswersComeBeforeAnyPart) {
  Pair p;
  p.source.strips.push_back(strip(14, "Send"));
  p.source.strips.back().send_of = StripId{11};
  // Safety uses the receiving state's id: strip 1 here is what request 11 would change. That
  // request selects no parts and is still answered SafeSkipped, not NoChange.
  p.here.recall_safe = {StripId{1}};
  p.ch().fader_db = -20;
  const auto v = scene_verdicts(p.here, p.source,
                                {{StripId{11}, {}},
                                 {StripId{14}, every_part()},
                                 {StripId{99}, every_part()},
                                 {StripId{12}, every_part()}});
  // Strip 14 exists in the source but has no match here, and 99 exists in neither state; both get
  // the same answer.
  const Verdicts want{{StripId{11}, RecallVerdict::SafeSkipped},
                      {StripId{14}, RecallVerdict::NotHere},
                      {StripId{99}, RecallVerdict::NotHere},
                      {StripId{12}, RecallVerdict::NoChange}};
  EXPECT_EQ(v, want);
  EXPECT_TRUE(scene_verdicts(p.here, p.source, {}).empty());
}

}  // namespace
}  // namespace proto
