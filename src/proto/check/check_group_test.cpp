/*
 * Runs tables of commands against a small console and compares each outcome, as text, with a
 * refusal, "nothing" or the JSON of the expected delta. `console` builds the state, the tests
 * adjust a copy where they need more, and `run` checks every case against it. Cases don't build on
 * each other, since a delta is applied to a fresh copy. That copy also shows whether clamped or
 * trimmed values settle, so that repeating the command changes nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

// `want` is the exact text of the outcome: "nothing", "refused: " with the message, or the delta's
// JSON. Rewording a refusal therefore breaks its case here.
struct Case {
  Command command;
  std::string want;
  bool again_nothing = false;  // applying the delta makes the same command a no-op
};

// Takes a `Delta` so that the cases can pass any delta type directly. The result has to match what
// `text` gives for an outcome that holds that delta.
std::string want(Delta d) {
  return json(d);
}

// Runs every case on `s`; a delta must apply cleanly, and where the case says so, the same
// command on the result changes nothing.
void run(const MixerState& s, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const Outcome o = delta_for(s, c.command);
    EXPECT_EQ(text(o), c.want) << json(c.command);
    if (!o.has_delta()) continue;
    // A copy, so that the next case starts from `s` again and the order of the cases doesn't
    // matter.
    MixerState after = s;
    apply(after, o.delta());
    // Not asked of every delta, because some commands add something each time: a second `AddOsc`
    // makes another oscillator.
    if (c.again_nothing) {
      EXPECT_EQ(text(delta_for(after, c.command)), "nothing") << json(c.command);
    }
  }
}

// Two delay groups, a known device, strips 1 (soloable), 2 (fed by the first solo bus), 3
// (no solo bus), a control strip 10 and a template's editor 11.
MixerState console() {
  MixerState s = fresh();
  s.budget = BudgetMs{3.0f};
  // "desk" is known and "amp" is not, which gives both forms of the output label: "Out 3 of Desk"
  // and plain "Out 3".
  s.devices = {DeviceInfo{"desk", "Desk"}};
  // The two ceilings differ, so a kept limiter shows which group it came from: -3 is "Far", -6 the
  // unnamed one.
  s.groups = {DelayGroup{"Far", BudgetMs{50.0f}, {{"desk", 0}}, Limiter{true, -3.0f}},
              DelayGroup{"", BudgetMs{10.0f}, {{"amp", 1}}, Limiter{true, -6.0f}}};
  Strip control = strip(10);
  // Holding a `Group` is what makes this a control strip, which can't be soloed.
  control.group = Group{};
  Strip editor = strip(11);
  // Set, even to 0, this makes the strip count as a template's editor when it is soloed.
  editor.edits = 0;
  Strip quiet = strip(3);
  quiet.solo_to.clear();
  s.strips = {strip(1), strip(2), quiet, control, editor};
  // Solo bus 0 feeds strip 2, so soloing strip 2, or having that bus follow it, would loop.
  s.connections = {Connection{ConnId{1}, source::Solo{0}, dest::Strip{StripId{2}}}};
  s.automix = {AutomixGroup{"Automix 1"}};
  s.oscs = {Osc{}};
  return s;
}

TEST(CheckGroupTest, BudgetAirAndPanLaw) {
  const MixerState s = console();
  // Values out of range are clamped and NaN or an infinity is refused. The "nothing" cases for 20
  // degrees and `Minus3` rest on what `fresh` starts with, while the budget of 3 is set in
  // `console`.
  run(s, {
             {cmd::SetBudget{BudgetMs{250.0f}}, want(delta::Budget{BudgetMs{200.0f}}), true},
             {cmd::SetBudget{BudgetMs{-1.0f}}, want(delta::Budget{BudgetMs{0.0f}}), true},
             {cmd::SetBudget{BudgetMs{3.0f}}, "nothing"},
             {cmd::SetBudget{BudgetMs{NAN}}, "refused: budget is not a number"},
             {cmd::SetAirTemp{AirTempC{90.0f}}, want(delta::AirTemp{AirTempC{60.0f}}), true},
             {cmd::SetAirTemp{AirTempC{20.0f}}, "nothing"},
             {cmd::SetAirTemp{AirTempC{INFINITY}}, "refused: temperature is not a number"},
             {cmd::SetHumidity{HumidityPct{-5.0f}}, want(delta::Humidity{HumidityPct{0.0f}}), true},
             {cmd::SetHumidity{HumidityPct{NAN}}, "refused: humidity is not a number"},
             {cmd::SetPanLaw{PanLaw::Minus3}, "nothing"},
             {cmd::SetPanLaw{PanLaw::Minus6}, want(delta::PanLaw{PanLaw::Minus6}), true},
         });
}

TEST(CheckGroupTest, Limiters) {
  const MixerState s = console();
  // Limiter numbers count Main as 0 and the delay groups from 1, so number 2 is `s.groups[1]` and
  // 3 is past the end.
  Limiter loud = s.groups[1].limiter;
  loud.ceiling_db = 3.0f;
  Limiter capped = loud;
  // The highest ceiling allowed: the 3.0 in `loud` comes back as -0.1.
  capped.ceiling_db = -0.1f;
  run(s, {
             {cmd::SetLimiter{3, Limiter{}}, "refused: no such delay group"},
             {cmd::SetLimiter{2, loud}, want(delta::Limiter{2, capped}), true},
             {cmd::SetLimiter{2, capped}, want(delta::Limiter{2, capped})},
             {cmd::SetLimiter{0, Limiter{}}, "nothing"},
         });
}

TEST(CheckGroupTest, DelayGroupsRefuseOverlapsAndKeepTheirLimiters) {
  const MixerState s = console();
  const auto group = [](std::string name, std::vector<std::pair<std::string, std::uint16_t>> outs,
                        float budget = 5.0f) {
    // No group in the state has a ceiling of -20, so a limiter taken from the command by mistake
    // would show up in the delta.
    return DelayGroup{std::move(name), BudgetMs{budget}, std::move(outs), Limiter{true, -20.0f}};
  };
  // One more than the 16 allowed.
  std::vector<DelayGroup> seventeen(17);
  std::vector<DelayGroup> many = {group("Big", {})};
  // Channels 0 to 1024 inclusive make 1025 outputs, one over the limit.
  for (std::uint16_t ch = 0; ch <= 1024; ++ch) many[0].outputs.emplace_back("x", ch);

  // Renamed in place: the limiter of the same position. Moved: found by name. New: default.
  std::vector<DelayGroup> kept = {group("Near", {}), group("Far", {}, 300.0f),
                                  group(std::string(40, 'g'), {})};
  std::vector<DelayGroup> expected = kept;
  // "Near" is a new name in place 0 and takes that place's limiter. "Far" now stands in place 1
  // but is found by name, so both end up with the limiter of `s.groups[0]`.
  expected[0].limiter = s.groups[0].limiter;
  expected[1].limiter = s.groups[0].limiter;
  expected[1].budget = BudgetMs{200.0f};
  expected[2].name = std::string(32, 'g');
  // Place 2 is past the two groups of the state and the name is new, so the default applies.
  expected[2].limiter = Limiter{};

  // Unnamed groups all match the unnamed group by name.
  const DelayGroup unnamed{"", {}, {}, s.groups[1].limiter};

  std::vector<DelayGroup> same = s.groups;
  same[0].limiter = Limiter{};  // a command's own limiter never counts

  // The device ids of 257 and 256 bytes sit on either side of the limit. The 256-byte one passes,
  // which is why that case gets as far as its NaN budget, checked after the outputs.
  run(s, {
             {cmd::SetGroups{seventeen}, "refused: at most 16 delay groups besides Main"},
             {cmd::SetGroups{std::vector<DelayGroup>(16)},
              want(delta::Groups{std::vector<DelayGroup>(16, unnamed)})},
             {cmd::SetGroups{many}, "refused: at most 1024 outputs in a delay group"},
             {cmd::SetGroups{{group("", {{"amp", 2}, {"amp", 2}})}},
              "refused: Out 3 is listed twice in Group 1"},
             {cmd::SetGroups{{group("", {{"desk", 2}, {"desk", 2}})}},
              "refused: Out 3 of Desk is listed twice in Group 1"},
             {cmd::SetGroups{{group("Side", {{"desk", 0}}), group("B", {{"amp", 9}, {"desk", 0}})}},
              "refused: Out 1 of Desk is already in Side"},
             {cmd::SetGroups{{group("A", {{std::string(257, 'd'), 0}})}},
              "refused: that device id is too long"},
             {cmd::SetGroups{{group("A", {{std::string(256, 'd'), 0}}, NAN)}},
              "refused: budget is not a number"},
             {cmd::SetGroups{kept}, want(delta::Groups{expected}), true},
             {cmd::SetGroups{same}, "nothing"},
         });
}

TEST(CheckGroupTest, Soloing) {
  MixerState s = console();
  s.solos = {StripId{1}};
  MixerState exclusive = s;
  // Strip 4 is added here because `console` has no second strip that can be soloed. In exclusive
  // mode its solo replaces strip 1, so the delta lists 4 alone.
  exclusive.solo_exclusive = true;
  exclusive.strips.push_back(strip(4));
  // Turning a solo off is not refused where turning it on would be: strip 3 sends to no solo bus,
  // yet `false` gives "nothing".
  run(s,
      {
          {cmd::Solo{StripId{99}, true}, "nothing"},
          {cmd::Solo{StripId{1}, true}, "nothing"},
          {cmd::Solo{StripId{3}, false}, "nothing"},
          {cmd::Solo{StripId{1}, false}, want(delta::Solos{}), true},
          {cmd::Solo{StripId{10}, true}, "refused: a control strip has no signal to solo"},
          {cmd::Solo{StripId{11}, true}, "refused: a template has no signal to solo"},
          {cmd::Solo{StripId{2}, true}, "refused: fed by Solo: soloing it would loop"},
          {cmd::Solo{StripId{3}, true}, "refused: sends to no solo bus: pick one in Edit › Input"},
          {cmd::SetSoloExclusive{false}, "nothing"},
      });
  run(exclusive, {{cmd::Solo{StripId{4}, true}, want(delta::Solos{{StripId{4}}}), true}});
}

TEST(CheckGroupTest, ClearSolosClearsListensThenSolos) {
  MixerState s = console();
  EXPECT_EQ(text(delta_for(s, cmd::ClearSolos{})), "nothing");
  s.solos = {StripId{1}};
  run(s, {{cmd::ClearSolos{}, want(delta::Solos{}), true}});
  // Index 2 is strip 3, the quiet one: a listen is cleared even on a strip that can't be soloed.
  // Strip 1 is still soloed, so the batch has to end both, with the listen first.
  s.strips[2].section.comp.listen = true;
  Strip quiet = s.strips[2];
  quiet.section.comp.listen = false;
  run(s, {{cmd::ClearSolos{}, want(delta::Batch{{delta::Strip{quiet}, delta::Solos{}}}), true}});
}

TEST(CheckGroupTest, SoloBusesGrowOneAtATime) {
  MixerState s = console();
  // `s.solo` is the first bus and `s.solo_buses` holds the rest, while the command sends them as
  // one list with the first bus in front. The state has two buses here, so a list of three grows
  // it by one and a list of four is refused.
  s.solo_buses = {SoloBus{"Wedges"}};
  const SoloBus main = s.solo;
  const SoloBus wedges = s.solo_buses[0];
  SoloBus follows_fed = SoloBus{"F"};
  follows_fed.follow = StripId{2};
  SoloBus follows_gone = SoloBus{"G"};
  follows_gone.follow = StripId{99};
  // Two repairs at once: the name is cut from 40 to 32 characters, and a tap after the fader stage
  // becomes `PreFader`.
  SoloBus messy{std::string(40, 'b'), SoloMode::Afl,
                tap::AfterStage{strip_dsp::params::Stage::Fader}};
  SoloBus clean{std::string(32, 'b'), SoloMode::Afl, tap::PreFader{}};
  // An insert number past the last comes back as 4.
  SoloBus deep{"D", SoloMode::Pfl, tap::AfterInsert{9}};
  SoloBus deep_clean{"D", SoloMode::Pfl, tap::AfterInsert{4}};
  // The lists of none and of nine get the message about the count, not the ones about adding or
  // removing buses. `{main, deep}` keeps the count at two, so it edits the second bus in place.
  run(s,
      {
          {cmd::SetSoloBuses{{main, wedges, messy}}, want(delta::SoloBuses{{main, wedges, clean}}),
           true},
          {cmd::SetSoloBuses{{main, wedges, messy, messy}}, "refused: add one solo bus at a time"},
          {cmd::SetSoloBuses{{main}}, "refused: remove a solo bus with its ✕"},
          {cmd::SetSoloBuses{{}}, "refused: 1 to 8 solo buses"},
          {cmd::SetSoloBuses{std::vector<SoloBus>(9)}, "refused: 1 to 8 solo buses"},
          {cmd::SetSoloBuses{{main, deep}}, want(delta::SoloBuses{{main, deep_clean}}), true},
          {cmd::SetSoloBuses{{main, wedges}}, "nothing"},
          {cmd::SetSoloBuses{{main, follows_gone}}, "refused: that strip no longer exists"},
          {cmd::SetSoloBuses{{main, follows_fed}}, "refused: fed by Solo: Solo can't follow it"},
          {cmd::RemoveSoloBus{0}, "refused: the first solo bus can't be removed"},
          {cmd::RemoveSoloBus{1}, want(delta::SoloBusRemoved{1})},
          {cmd::RemoveSoloBus{5}, "nothing"},
      });
}

TEST(CheckGroupTest, AutomixGroups) {
  const MixerState s = console();
  // One over the limit of 8.
  std::vector<AutomixGroup> nine(9);
  // An empty list would drop the one group there is, and removal has its own command.
  // `RemoveAutomixGroup` goes by place: 0 is the first group and is refused, 1 is past the end and
  // does nothing.
  run(s, {
             {cmd::SetAutomixGroups{nine}, "refused: at most 8 automix groups"},
             {cmd::SetAutomixGroups{{}}, "refused: remove an automix group with its ✕"},
             {cmd::SetAutomixGroups{{AutomixGroup{"Automix 1"}}}, "nothing"},
             {cmd::SetAutomixGroups{
                  {AutomixGroup{"Automix 1"}, AutomixGroup{std::string(33, 'a'), false}}},
              want(delta::AutomixGroups{
                  {AutomixGroup{"Automix 1"}, AutomixGroup{std::string(32, 'a'), false}}}),
              true},
             {cmd::RemoveAutomixGroup{0}, "refused: Automix 1 can't be removed"},
             {cmd::RemoveAutomixGroup{1}, "nothing"},
         });
}

TEST(CheckGroupTest, Oscillators) {
  MixerState s = console();
  // Ids with a gap tell ids from places. `SetOsc` goes by id, so 7 is the second oscillator and 3
  // is none, while `RemoveOsc` goes by place, so 1 is that same oscillator and 2 is past the end.
  s.oscs = {Osc{0}, Osc{7}};
  Osc added;
  // One above the highest id in use, not the count of oscillators, which would be 2.
  added.id = 8;
  Osc high = s.oscs[1];
  // The top of the frequency range, to which the 50000 in the command is clamped.
  high.hz = 20000.0f;
  run(s, {
             {cmd::AddOsc{}, want(delta::Oscs{{s.oscs[0], s.oscs[1], added}})},
             {cmd::SetOsc{7, osc_edit::Hz{50000.0f}}, want(delta::Oscs{{s.oscs[0], high}}), true},
             {cmd::SetOsc{7, osc_edit::Level{NAN}}, "refused: the level is not a number"},
             {cmd::SetOsc{3, osc_edit::On{true}}, "nothing"},
             {cmd::SetOsc{0, osc_edit::Signal{OscSignal::Pink}}, "nothing"},
             {cmd::RemoveOsc{0}, "refused: Osc 1 can't be removed"},
             {cmd::RemoveOsc{1}, want(delta::OscRemoved{1})},
             {cmd::RemoveOsc{2}, "nothing"},
         });
  // Fills the list up to the limit with default oscillators. Their ids repeat, which doesn't
  // matter because the count alone brings the refusal.
  s.oscs.resize(8);
  EXPECT_EQ(text(delta_for(s, cmd::AddOsc{})), "refused: at most 8 oscillators");
}

}  // namespace
}  // namespace proto
