/*
 * Sends strip edits to the command check and compares the outcome, turned into text, with a
 * refusal, with "nothing" or with the JSON of the expected delta. The states come from console()
 * and ganged(): a test copies a strip out of one, changes the copy and sends it. Where the stored
 * result matters, the delta is applied to a copy of the state and the strip is read back from
 * there. Strip ids, and in one test strip positions, are part of the expectations, so a change to
 * a builder can break tests far from it.
 */
#include "src/proto/check/check_edit.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/random_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;
using strip_dsp::params::Stage;

// The reference points into `s.strips`, so it lasts as long as that state keeps its strips. A
// missing id throws instead of giving null, which ends the test with the id in the message.
// Callers that edit take a copy first.
const Strip& find(const MixerState& s, std::uint32_t id) {
  if (const Strip* x = find_strip(s.strips, StripId{id})) return *x;
  throw std::runtime_error("no strip " + std::to_string(id));
}

// Kick (1) with its send strip (2) playing out of the desk; a strip fed by the first solo
// bus (3); a template's editor (4); a strip Kick feeds and that is soloed (6); one that
// keeps a long delay (8); a control strip (10); template 7 and one automix group.
MixerState console() {
  MixerState s = fresh();
  s.devices = {DeviceInfo{"desk", "Desk"}};
  Strip send = strip(2, "Kick FX");
  send.send_of = StripId{1};
  Strip editor = strip(4, "Editor");
  // Zero counts as set here: the listen, name and key cases on strip 4 rely on the strip being
  // treated as a template's editor.
  editor.edits = 0;
  Strip far = strip(8, "Far");
  // Beyond the 500 ms limit on purpose. The case that only renames this strip shows that a delay
  // already stored passes when the edit leaves it alone.
  far.delay = delay::Ms{600.0f};
  Strip control = strip(10, "VCA");
  control.group = Group{};
  // Index 1 is the EQ, the same entry that SetGang turns on for Stage::Eq. The shared EQ test
  // depends on it to carry a band gain from Kick to Down.
  control.group->stages[1] = true;
  // The order matters: LevelsAndStockValuesEndInTheGate reaches Kick and Down as positions 0 and
  // 4, not by id.
  s.strips = {strip(1, "Kick"), send, strip(3, "Fed"), editor, strip(6, "Down"), far, control};
  // These routes decide several refusals. Kick reaches the desk through its send strip, which is
  // enough to stop Kick running late; the route from Kick to Down makes Down unusable as Kick's
  // key; the Solo source makes strip 3 refuse to listen on itself.
  s.connections = {route(1, 1, 2), to_port(2, 2, port("desk", 0)), route(3, 1, 6),
                   Connection{ConnId{4}, source::Solo{0}, dest::Strip{StripId{3}}}};
  s.solos = {StripId{6}};
  s.templates = {Template{7, "T"}};
  s.automix = {AutomixGroup{"Automix 1"}};
  return s;
}

// One row of the gate table. `edit` changes a copy of the strip with this id, and the row then
// expects either the exact refusal text or a property of the strip that gets stored.
struct GateCase {
  std::string check;  // the step of the gate the case exercises
  std::uint32_t id;
  std::function<void(Strip&)> edit;
  std::string refusal;                         // empty: the edit passes
  // A row with an empty refusal must set this, since calling an empty std::function throws.
  std::function<bool(const Strip&)> stored{};  // then holds of the stored strip
};

// Rows are independent: each starts from the same console, so none sees what an earlier one
// stored. They show the gate's two ways with bad input: a value it can repair is clamped, dropped
// or reset and the edit passes, while one with no sensible nearest value, such as NaN, is refused.
TEST(CheckEditTest, SetStripGateInOrder) {
  const MixerState s = console();
  const auto big = [](std::uint32_t n) { return Inserts{InsertKind{insert::TestDelay{n}}}; };
  const std::vector<GateCase> cases = {
      {"listen on a template's editor", 4, [](Strip& x) { x.section.comp.listen = true; },
       "a template has no signal to listen to"},
      {"listen fed by Solo", 3, [](Strip& x) { x.section.eq.listen = 2; },
       "fed by Solo: listening on it would loop"},
      {"listen with no solo bus", 1,
       [](Strip& x) {
         // Listening is heard on the strip's solo buses, so with the list emptied in the same edit
         // there is nowhere to send it.
         x.solo_to.clear();
         x.section.gate.key_listen = true;
       },
       "sends to no solo bus: pick one in Edit › Input"},
      {"inserts", 1,
       [](Strip& x) {
         // Slots end at index 4, so the sixth entry is cut. That leaves four empty slots at the
         // end, which go too, and the size falls from 6 to 1. The plug-in that stays is stored as
         // instance 1.
         x.inserts = {InsertKind{insert::Vst3{"/a.vst3"}},
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      InsertKind{insert::Vst3{"/b.vst3"}}};
       },
       "",
       [](const Strip& x) { return x.inserts.size() == 1 && x.inserts[0]->vst3()->instance == 1; }},
      {"delay not a number", 1, [](Strip& x) { x.delay = delay::Meters{NAN}; },
       "delay is not a number"},
      {"delay negative", 1, [](Strip& x) { x.delay = delay::Ms{-3.0f}; }, "",
       [](const Strip& x) { return x.delay == InputDelay{delay::Ms{0.0f}}; }},
      {"delay too long", 1, [](Strip& x) { x.delay = delay::Samples{24001}; },
       "the input delay is at most 500 ms"},
      {"delay at the limit", 1, [](Strip& x) { x.delay = delay::Samples{24000}; }, "",
       [](const Strip& x) { return x.delay == InputDelay{delay::Samples{24000}}; }},
      {"delay kept as stored", 8, [](Strip& x) { x.name = "Farther"; }, "",
       [](const Strip& x) { return x.name == "Farther"; }},
      {"late zero", 1, [](Strip& x) { x.late = late::Ms{0.0f}; }, "Run late is at most 200 ms"},
      {"late too long", 6, [](Strip& x) { x.late = late::Ms{200.5f}; },
       "Run late is at most 200 ms"},
      {"late at the limit", 6, [](Strip& x) { x.late = late::Ms{200.0f}; }, "",
       [](const Strip& x) { return x.late == Late{late::Ms{200.0f}}; }},
      {"editor keeps its name", 4, [](Strip& x) { x.name = "Other"; }, "",
       [](const Strip& x) { return x.name == "Editor"; }},
      {"name cut", 1, [](Strip& x) { x.name = std::string(70, 'n'); }, "",
       [](const Strip& x) { return x.name == std::string(64, 'n'); }},
      {"trim not a number", 1, [](Strip& x) { x.secondary_trim_db = NAN; }, "trim is not a number"},
      {"trim clamped", 1,
       [](Strip& x) {
         // Both trims are held to ±24 dB, so 30 becomes 24 and -30 becomes -24.
         x.trim_db = 30.0f;
         x.secondary_trim_db = -30.0f;
       },
       "", [](const Strip& x) { return x.trim_db == 24.0f && x.secondary_trim_db == -24.0f; }},
      {"send strip levels", 2,
       [](Strip& x) {
         // A send strip's levels are not its own, so these values are replaced instead of judged.
         // That is why the NaN fader passes here and comes back as 0 dB, while the same value on
         // Kick is refused.
         x.width = Width::Stereo;
         x.slot_mode = SlotMode::Secondary;
         x.gain_mode = GainMode::Follow;
         x.mute = true;
         x.fader_db = NAN;
       },
       "",
       [](const Strip& x) {
         return x.width == Width::Mono && x.slot_mode == SlotMode::Follow &&
                x.gain_mode == GainMode::Off && !x.mute && x.fader_db == 0.0f;
       }},
      {"fader not a number", 1, [](Strip& x) { x.fader_db = NAN; }, "fader is not a number"},
      {"fader clamped", 1, [](Strip& x) { x.fader_db = 20.0f; }, "",
       [](const Strip& x) { return x.fader_db == 10.0f; }},
      {"stereo width not a number", 1, [](Strip& x) { x.stereo_width = NAN; },
       "stereo width is not a number"},
      {"pan not a number", 1, [](Strip& x) { x.pan = NAN; }, "pan is not a number"},
      {"pan and width clamped", 1,
       [](Strip& x) {
         // Pan and stereo width share the range -1 to 1: 3 becomes 1 and -5 becomes -1.
         x.pan = 3.0f;
         x.stereo_width = -5.0f;
       },
       "", [](const Strip& x) { return x.pan == 1.0f && x.stereo_width == -1.0f; }},
      {"look", 1,
       [](Strip& x) {
         // A colour out of range is cleared, not clamped to the nearest one, and it doesn't cost
         // the edit its valid icon.
         x.color = 24;
         x.icon = 174;
       },
       "", [](const Strip& x) { return !x.color && x.icon == std::optional<std::uint8_t>{174}; }},
      {"plugin block small", 1, [](Strip& x) { x.plugin_block = 15; },
       "the plugin block is 16 to 1024 samples"},
      {"plugin block large", 1, [](Strip& x) { x.plugin_block = 1025; },
       "the plugin block is 16 to 1024 samples"},
      {"solo buses", 1,
       [](Strip& x) {
         // The entry 3 is dropped and the repeated 0 is kept once, so three entries end as a
         // single 0.
         x.solo_to = {3, 0, 0};
       },
       "", [](const Strip& x) { return x.solo_to == std::vector<std::uint8_t>{0}; }},
      {"section and order", 2,
       [](Strip& x) {
         // Two repairs in one edit: the band frequency is cut to 20000 Hz, and an order that
         // begins with the fader is stored with the fader last.
         x.section.eq.bands[0].hz = 1e9;
         x.order = {Stage::Fader,   Stage::Gate, Stage::Eq,     Stage::Comp,
                    Stage::DeEsser, Stage::Sat,  Stage::Inserts};
       },
       "",
       [](const Strip& x) {
         return x.section.eq.bands[0].hz == 20000.0 && x.order.back() == Stage::Fader;
       }},
      {"key is itself", 1, [](Strip& x) { x.key = Key{StripId{1}}; },
       "a strip's side chain is another strip"},
      {"key is gone", 1, [](Strip& x) { x.comp_key = Key{StripId{99}}; },
       "a strip's side chain is another strip"},
      {"key is a control strip", 1, [](Strip& x) { x.key = Key{StripId{10}}; },
       "a control strip is patched nowhere"},
      {"key on a template's editor", 4, [](Strip& x) { x.key = Key{StripId{1}}; },
       "a template is patched nowhere"},
      {"key fed by the strip", 1, [](Strip& x) { x.comp_key = Key{StripId{6}}; },
       "Down is fed by this strip: as its side chain it would close a loop"},
      {"key fed by Solo", 1,
       [](Strip& x) {
         // The loop runs from the Solo bus into strip 3, through the key into Kick, on to Down,
         // which is soloed, and back to the Solo bus.
         x.key = Key{StripId{3}, true};
       },
       "a soloed strip would hear the Solo bus: clear solos first"},
      {"key", 6, [](Strip& x) { x.key = Key{StripId{1}}; }, "",
       [](const Strip& x) { return x.key == Key{StripId{1}}; }},
      {"automix on a send strip", 2,
       [](Strip& x) {
         // Group 0 exists and the weight is fine, so the refusal comes from the strip being a send
         // strip alone.
         x.automix = Automix{0, 0.0f};
       },
       "a send strip joins no automix group: its channel does"},
      {"automix group gone", 1,
       [](Strip& x) {
         // The number is a position in the state's automix list. With one group there, 0 is valid
         // and 1 is just past the end.
         x.automix = Automix{1, 0.0f};
       },
       "no such automix group"},
      {"automix weight", 1,
       [](Strip& x) {
         // A weight that is no number is refused even though the group is valid; the next row
         // shows that one merely too large is cut.
         x.automix = Automix{0, NAN};
       },
       "automix weight is not a number"},
      {"automix clamped", 1,
       [](Strip& x) {
         // 20 is above the top weight, so 15 is stored.
         x.automix = Automix{0, 20.0f};
       },
       "",
       [](const Strip& x) {
         return x.automix == Automix{0, 15.0f};
       }},
      {"send tap", 1, [](Strip& x) { x.send_tap = tap::AfterInsert{7}; }, "",
       [](const Strip& x) { return x.send_tap == Tap{tap::AfterInsert{4}}; }},
      {"send tap after the fader", 1, [](Strip& x) { x.send_tap = tap::AfterStage{Stage::Fader}; },
       "", [](const Strip& x) { return x.send_tap == Tap{tap::PreFader{}}; }},
      {"template known", 1, [](Strip& x) { x.template_ = 7; }, "",
       [](const Strip& x) { return x.template_ == std::optional<std::uint32_t>{7}; }},
      {"template unknown", 1, [](Strip& x) { x.template_ = 9; }, "",
       [](const Strip& x) { return !x.template_; }},
      {"template on a send strip", 2, [](Strip& x) { x.template_ = 7; }, "",
       [](const Strip& x) { return !x.template_; }},
      {"groups", 1,
       [](Strip& x) {
         // Strip 3 is no control strip and is dropped; the second 10 is a duplicate. One
         // membership is left of the three.
         x.groups = {StripId{10}, StripId{3}, StripId{10}};
       },
       "", [](const Strip& x) { return x.groups == std::vector<StripId>{StripId{10}}; }},
      {"groups of a send strip", 2, [](Strip& x) { x.groups = {StripId{10}}; }, "",
       [](const Strip& x) { return x.groups.empty(); }},
      {"kind stays", 1,
       [](Strip& x) {
         // What kind of strip this is can't be changed by an edit: edits, send_of and group are
         // put back without a refusal, while `takes`, sent along with them, is stored.
         x.edits = 3;
         x.send_of = StripId{6};
         x.group = Group{};
         x.takes = SendKind::Post;
       },
       "",
       [](const Strip& x) {
         return !x.edits && !x.send_of && !x.group && x.takes == SendKind::Post;
       }},
      {"late with an output", 1, [](Strip& x) { x.late = late::Auto{}; },
       "Kick can't run late while it plays out of Desk Out 1: a late strip feeds strips "
       "only"},
      {"chain too long", 6, [&](Strip& x) { x.inserts = big(1000); },
       "the inserts are longer than the latency budget"},
  };
  // The refusal is compared as a whole sentence, so a row also fails when a different step of the
  // gate answers first.
  for (const auto& c : cases) {
    Strip edited = find(s, c.id);
    c.edit(edited);
    const Outcome o = delta_unchecked(s, cmd::SetStrip{edited});
    if (!c.refusal.empty()) {
      EXPECT_EQ(text(o), "refused: " + c.refusal) << c.check;
      continue;
    }
    // Stops the test at this row, because the lines below read the delta.
    ASSERT_TRUE(o.has_delta()) << c.check << ": " << text(o);
    // Applied to a copy, since the rows share `s`.
    MixerState after = s;
    apply(after, o.delta());
    EXPECT_TRUE(c.stored(find(after, c.id))) << c.check << ": " << text(o);
  }
}

// With a device open, the sandbox's own delay counts on top of the inserts. In the table above no
// device is open, so that delay is zero and the shorter refusal text appears.
TEST(CheckEditTest, ChainRefusalNamesTheSandboxPipeline) {
  MixerState s = console();
  open_clock(s, 48000, 64);
  Strip x = find(s, 6);
  // With device blocks of 64, a plugin block of 256 spans 4 of them, and the pipeline takes 64 ×
  // (2·4 − 1) = 448 samples. Added to the 1000 of the insert this makes 1448.
  x.plugin_block = 256;
  x.inserts = {InsertKind{insert::TestDelay{1000}}};
  EXPECT_EQ(text(delta_unchecked(s, cmd::SetStrip{x})),
            "refused: the inserts plus the sandbox's pipeline (448 samples at this plugin block) "
            "are longer than every latency budget");
  // The same chain passes once the strip runs late, so the budget no longer limits it.
  x.late = late::Auto{};
  EXPECT_TRUE(delta_unchecked(s, cmd::SetStrip{x}).has_delta()) << "a late strip may be long";
}

TEST(CheckEditTest, DelayLimitFollowsTheClockRate) {
  MixerState s = console();
  open_clock(s, 96000, 64);
  Strip x = find(s, 6);
  // The limit is a time, not a number of samples: 48000 samples are 500 ms at 96 kHz. With no
  // device open the table accepts 24000 and refuses 24001, which is 500 ms at 48 kHz.
  x.delay = delay::Samples{48000};
  EXPECT_TRUE(delta_unchecked(s, cmd::SetStrip{x}).has_delta());
  // Just over the limit, this time given in milliseconds, where the clock rate plays no part.
  x.delay = delay::Ms{500.1f};
  EXPECT_EQ(text(delta_unchecked(s, cmd::SetStrip{x})),
            "refused: the input delay is at most 500 ms");
}

// A send strip follows its channel's width, so one edit of Kick must change two strips. They
// travel in one batch, the edited strip first, and no client sees the two widths differ in
// between.
TEST(CheckEditTest, WidthChangeCarriesToTheSendStrips) {
  const MixerState s = console();
  Strip wide = find(s, 1);
  wide.width = Width::Stereo;
  Strip send = find(s, 2);
  send.width = Width::Stereo;
  EXPECT_EQ(text(delta_for(s, cmd::SetStrip{wide})),
            json(Delta{delta::Batch{{delta::Strip{wide}, delta::Strip{send}}}}));
  // Sending a strip back unchanged still gives a delta of that strip, not "nothing". The batch
  // appears when a send strip has to change with it.
  EXPECT_EQ(text(delta_for(s, cmd::SetStrip{find(s, 1)})), json(Delta{delta::Strip{find(s, 1)}}));
  // An unknown strip is no error: the edit has nothing to act on and is dropped without a refusal.
  EXPECT_EQ(text(delta_for(s, cmd::SetStrip{strip(99)})), "nothing");
}

TEST(CheckEditTest, ControlStripTakesOnlyNameLevelLookAndGangs) {
  const MixerState s = console();
  Strip x = find(s, 10);
  // One character over the limit, so the stored name is cut to 64.
  x.name = std::string(65, 'v');
  x.mute = true;
  x.fader_db = -200.0f;
  x.color = 30;
  x.icon = 3;
  // A control strip carries no signal, so pan and solo buses are ignored and the stored ones stay.
  x.pan = 0.5f;
  x.solo_to = {0};
  // Of the group, the first two flags are taken. The stages and slots sent as shared are not:
  // sharing starts through SetGang, which can ask whose values the members should take.
  x.group = Group{false, false, {true, true, true, true, true}, {true}};
  const Outcome o = delta_for(s, cmd::SetStrip{x});
  ASSERT_TRUE(o.has_delta()) << text(o);
  // Built from the stored strip, so a field that the edit changed by mistake shows up as a
  // difference in the JSON.
  Strip want = find(s, 10);
  want.name = std::string(64, 'v');
  want.mute = true;
  want.fader_db = -90.0f;
  want.icon = 3;
  want.group->fader = false;
  want.group->mute = false;
  EXPECT_EQ(text(o), json(Delta{delta::Strip{want}}));
  // Infinity is refused although -200 was clamped to -90 above: a finite level out of range is
  // repaired, a level that isn't finite is not.
  x.fader_db = INFINITY;
  EXPECT_EQ(text(delta_for(s, cmd::SetStrip{x})), "refused: fader is not a number");
}

TEST(CheckEditTest, LevelsAndStockValuesEndInTheGate) {
  MixerState s = console();
  // Kick and Down share the EQ through the control strip.
  s.strips[0].groups = s.strips[4].groups = {StripId{10}};

  // The two absent values of the command leave fader and pan as stored, so the delta differs from
  // Kick in the mute alone.
  Strip muted = find(s, 1);
  muted.mute = true;
  EXPECT_EQ(text(delta_for(s, cmd::SetLevels{StripId{1}, std::nullopt, true, std::nullopt})),
            json(Delta{delta::Strip{muted}}));
  EXPECT_EQ(text(delta_for(s, cmd::SetLevels{StripId{99}, -3.0f, true, 0.5f})), "nothing");
  EXPECT_EQ(text(delta_for(s, cmd::SetLevels{StripId{1}, NAN, std::nullopt, std::nullopt})),
            "refused: fader is not a number");
  // 12 dB and a pan of -4 are clamped as in a full strip edit, which shows that SetLevels goes
  // through the same gate.
  Strip panned = find(s, 1);
  panned.pan = -1.0f;
  panned.fader_db = 10.0f;
  EXPECT_EQ(text(delta_for(s, cmd::SetLevels{StripId{1}, 12.0f, std::nullopt, -4.0f})),
            json(Delta{delta::Strip{panned}}));

  struct Case {
    Param param;
    double value;
    std::string want;
  };
  // The bands are numbered from 0 to 8, so 9 is the first bad one. The inserts have no mix and the
  // fader stage no gain to set, and a NaN is no value for any parameter tried here.
  const std::vector<Case> refused = {
      {param::BandGain{9}, 1.0, "refused: That isn't a stock value"},
      {param::BandHz{200}, 1.0, "refused: That isn't a stock value"},
      {param::Mix{Stage::Inserts}, 1.0, "refused: That isn't a stock value"},
      {param::Gain{Stage::Fader}, 1.0, "refused: That isn't a stock value"},
      {param::CompRatio{}, NAN, "refused: That isn't a stock value"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(text(delta_for(s, cmd::SetStock{StripId{1}, c.param, c.value})), c.want)
        << json(c.param);
  // The strip is looked up before the parameter is judged: a bad band and a NaN on a missing strip
  // give "nothing", not a refusal.
  EXPECT_EQ(text(delta_for(s, cmd::SetStock{StripId{99}, param::BandGain{9}, NAN})), "nothing");

  // Written, repaired by the gate and fanned out to the other member sharing the EQ.
  const Outcome eq = delta_for(s, cmd::SetStock{StripId{1}, param::BandGain{8}, 100.0});
  // Without a delta the std::get below would have no batch to read, so the test ends here.
  ASSERT_TRUE(eq.has_delta()) << text(eq);
  const auto& list = std::get<delta::Batch>(eq.delta()).list;
  ASSERT_EQ(list.size(), 2u);
  const Strip& kick = std::get<delta::Strip>(list[0]).strip;
  const Strip& down = std::get<delta::Strip>(list[1]).strip;
  EXPECT_EQ(kick.id, StripId{1});
  EXPECT_EQ(down.id, StripId{6});
  // The exact limit is left open. What counts is that 100 dB was cut and that Down got the value
  // after the cut, not the one sent.
  EXPECT_LT(kick.section.eq.bands[8].gain_db, 100.0);
  EXPECT_EQ(down.section.eq.bands[8].gain_db, kick.section.eq.bands[8].gain_db);

  const Outcome ratio = delta_for(s, cmd::SetStock{StripId{1}, param::CompRatio{}, 4.0});
  ASSERT_TRUE(ratio.has_delta()) << text(ratio);
  // The control strip shares the EQ but not the compressor, so this is a plain strip delta. A
  // batch here would make std::get throw.
  EXPECT_EQ(std::get<delta::Strip>(ratio.delta()).strip.section.comp.ratio, 4.0);
}

TEST(CheckEditTest, BulkFaderLevelsGoThroughSetLevels) {
  const MixerState s = console();
  // A bad entry doesn't sink the rest: the unknown strip 99 and the NaN for Down are skipped. Kick
  // appears twice and the later level wins, 40 dB cut to 10, and it takes one place in the batch.
  const Outcome o = delta_for(s, cmd::SetFaderLevels{{{StripId{1}, -6.0f},
                                                      {StripId{99}, 0.0f},
                                                      {StripId{6}, NAN},
                                                      {StripId{1}, 40.0f},
                                                      {StripId{2}, -3.0f}}});
  ASSERT_TRUE(o.has_delta()) << text(o);
  Strip kick = find(s, 1);
  kick.fader_db = 10.0f;
  Strip send = find(s, 2);  // a send strip's fader stays at 0 dB
  EXPECT_EQ(text(o), json(Delta{delta::Batch{{delta::Strip{kick}, delta::Strip{send}}}}));
}

// Whatever a client sends, what the gate stores reads back over the wire as the same strip,
// and storing it again changes nothing: the gate's repairs are complete.
TEST(CheckEditTest, WhatTheGateStoresIsSettled) {
  const MixerState s = console();
  int stored = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    // The seed fixes the strip, so a failure can be repeated from the seed in its message.
    serde::testing::Random r(seed);
    Strip given = r.make<Strip>();
    // A random id would hardly match a strip, and an edit of an unknown strip stores nothing.
    given.id = s.strips[r.below(s.strips.size())].id;
    // In two of three rounds the keys are cleared, because a random key tends to name no strip and
    // would get the whole edit refused.
    if (r.below(3) != 0) given.key = given.comp_key = std::nullopt;
    const Outcome o = delta_for(s, cmd::SetStrip{given});
    if (!o.has_delta()) continue;
    ++stored;
    // `engine` takes the delta as it is and `mirror` takes it after a trip through JSON. Comparing
    // the whole states finds a field that is lost or changed on the wire.
    MixerState engine = s;
    apply(engine, o.delta());
    MixerState mirror = s;
    const auto wire = serde::from_json<Delta>(json(o.delta()));
    ASSERT_TRUE(wire) << wire.error();
    apply(mirror, *wire);
    ASSERT_TRUE(mirror == engine) << "seed " << seed << ": " << json(o.delta());
    const Strip& now = find(engine, given.id.value);
    const Outcome again = delta_for(engine, cmd::SetStrip{now});
    ASSERT_TRUE(again.has_delta()) << "seed " << seed << ": " << text(again);
    // The second answer must be one plain strip, equal to the stored one. A batch would mean that
    // the first edit had left another strip to catch up.
    EXPECT_EQ(json(again.delta()), json(Delta{delta::Strip{now}})) << "seed " << seed;
  }
  // Refused edits are skipped above, so without this floor the test could pass with nothing stored
  // at all.
  EXPECT_GT(stored, 50);
}

// Control strips 20 (members 21 to 23) and 30 (member 23, sharing the gate and slot 2), and
// 40 with the single member 41.
MixerState ganged() {
  MixerState s = fresh();
  const auto control = [](std::uint32_t id) {
    Strip c = strip(id, "C" + std::to_string(id));
    c.group = Group{};
    return c;
  };
  const auto member = [](std::uint32_t id, std::vector<StripId> groups, float eq_db) {
    // Named by the helper; the refusals below call strip 23 "S23".
    Strip m = strip(id);
    m.groups = std::move(groups);
    // Each member of C20 starts with its own EQ gain, so the value found after sharing tells whose
    // settings were copied.
    m.section.eq.gain_db = eq_db;
    return m;
  };
  Strip c30 = control(30);
  // Strip 23 belongs to C20 as well, so these two flags are what stops C20 from sharing the gate
  // or the second slot.
  c30.group->stages[0] = true;
  c30.group->slots[1] = true;
  s.strips = {control(20),
              c30,
              control(40),
              member(21, {StripId{20}}, 1.0f),
              member(22, {StripId{20}}, 2.0f),
              member(23, {StripId{20}, StripId{30}}, 3.0f),
              member(41, {StripId{40}}, 0.0f)};
  return s;
}

TEST(CheckEditTest, SetGang) {
  const MixerState s = ganged();
  const auto stage = [](std::uint32_t group, Stage st, bool on, std::optional<std::uint32_t> from) {
    return cmd::SetGang{StripId{group}, gang::Stage{st}, on,
                        from ? std::optional<StripId>{StripId{*from}} : std::nullopt};
  };
  const auto slot = [](std::uint32_t group, std::uint8_t k, bool on,
                       std::optional<std::uint32_t> from) {
    return cmd::SetGang{StripId{group}, gang::Slot{k}, on,
                        from ? std::optional<StripId>{StripId{*from}} : std::nullopt};
  };
  Strip c20 = find(s, 20);
  c20.group->slots[0] = true;
  // Holds strip 40, the control strip with the single member 41, as it should be stored.
  Strip c41 = find(s, 40);
  c41.group->slots[0] = true;
  struct Case {
    cmd::SetGang command;
    std::string want;
  };
  // Slots count from 0 in the command and from 1 in the text, so slot 1 is refused as "slot 2".
  // Turning on needs a source among the group's own members, which is why 41 is refused for C20.
  // C40 needs none, as its single member has nobody to differ from.
  const std::vector<Case> cases = {
      {slot(21, 0, true, 21), "refused: no such control strip"},
      {slot(99, 0, true, 21), "refused: no such control strip"},
      {slot(20, 5, true, 21), "refused: no such slot"},
      {slot(20, 0, false, std::nullopt), "nothing"},
      {slot(20, 1, true, 21), "refused: S23 already shares its slot 2 through C30"},
      {slot(20, 0, true, std::nullopt), "refused: pick whose plugin the others take"},
      {slot(20, 0, true, 41), "refused: pick whose plugin the others take"},
      {slot(20, 0, true, 22), json(Delta{delta::Strip{c20}})},
      {slot(40, 0, true, std::nullopt), json(Delta{delta::Strip{c41}})},
      {stage(20, Stage::Inserts, true, 21), "refused: not a stage to share"},
      {stage(20, Stage::Eq, false, std::nullopt), "nothing"},
      {stage(20, Stage::Gate, true, 21), "refused: S23 already shares its Gate through C30"},
      {stage(20, Stage::Eq, true, std::nullopt), "refused: pick whose values the others take"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(delta_for(s, c.command)), c.want) << json(c.command);

  // Strip 22 is the source and already has the values, so the batch holds the control strip first,
  // then 21 and 23, whose gains go from 1 and 3 to 2.
  const Outcome eq = delta_for(s, stage(20, Stage::Eq, true, 22));
  ASSERT_TRUE(eq.has_delta()) << text(eq);
  const auto& list = std::get<delta::Batch>(eq.delta()).list;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(std::get<delta::Strip>(list[0]).strip.group->stages[1]);
  EXPECT_EQ(std::get<delta::Strip>(list[1]).strip.id, StripId{21});
  EXPECT_EQ(std::get<delta::Strip>(list[1]).strip.section.eq.gain_db, 2.0);
  EXPECT_EQ(std::get<delta::Strip>(list[2]).strip.id, StripId{23});
  EXPECT_EQ(std::get<delta::Strip>(list[2]).strip.section.eq.gain_db, 2.0);
  MixerState after = s;
  apply(after, eq.delta());
  // Once shared, the same command changes nothing.
  EXPECT_EQ(text(delta_for(after, stage(20, Stage::Eq, true, 22))), "nothing");
}

TEST(CheckEditTest, KeyRefusalOnlyTestsSoloLoopsForANewKey) {
  const MixerState s = console();
  const Key fed{StripId{3}, false};
  // As a new key strip 3 would be refused. Unchanged it passes, so a key that was accepted earlier
  // doesn't block other edits of the strip once something is soloed.
  EXPECT_EQ(key_refusal(s, StripId{1}, fed, fed), std::nullopt);
  // The old key names the same strip and differs in its flag alone, yet that is enough to make the
  // key new and bring the solo test back.
  EXPECT_EQ(key_refusal(s, StripId{1}, Key{StripId{3}, true}, fed),
            "a soloed strip would hear the Solo bus: clear solos first");
  // Here the keyed strip itself hears the Solo bus. The key comes from strip 8, which doesn't, so
  // it adds no loop.
  EXPECT_EQ(key_refusal(s, StripId{3}, std::nullopt, Key{StripId{8}}), std::nullopt);
}

}  // namespace
}  // namespace proto
