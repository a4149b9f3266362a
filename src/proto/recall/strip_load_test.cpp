/*
 * Exercises strip loads on small consoles and strip files built by hand. A typical case starts
 * from the four-strip console, turns on only the parts under test, runs the load and applies its
 * delta to a copy; it then reads back strips, connections, notices and plugin states. Most cases
 * pass fake arms, optionally with a refusal rule or a command log, so that only the load's own
 * decisions count; the ones that call the load without them use its default judge. Connection ids
 * matter in several checks, because new routes are numbered from the console's next connection id.
 */
#include "src/proto/recall/strip_load.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/load_work_testing.hpp"

namespace proto {
namespace strip_load_test {

using namespace check_testing;
using load_testing::fake_arms;
using load_testing::RefuseIf;

// The cases that set one or two flags by hand start from this same default value, so they rely on
// a part being off until it is named.
StripParts none() {
  return StripParts{};
}

// Switches on the flags listed here plus the five stages and five insert slots. A part added to
// the struct has to be added here too, or the cases that mean a full load would silently leave it
// out.
StripParts all() {
  StripParts p;
  p.look = p.input = p.input_patch = p.solo_send = p.order = p.plugin_process = p.pan = p.outputs =
      p.automix = p.fader_mute = p.control = true;
  p.stages = {true, true, true, true, true};
  p.slots = {true, true, true, true, true};
  return p;
}

insert::Vst3 vst(std::string path) {
  insert::Vst3 v;
  v.path = std::move(path);
  return v;
}

// Ids and positions differ: strip 9, the usual target, sits at index 3, so `s.strips[3]` and
// `at(s, 9)` are the same strip. With `next_conn` at 100, the first connection a load makes gets
// id 100, which cases below compare against.
MixerState console() {
  MixerState s = fresh();
  s.strips = {strip(1, "Kick"), strip(2, "Snare"), strip(3, "Verb"), strip(9, "Vox")};
  s.next_id = 10;
  s.next_conn = 100;
  return s;
}

// The console after applying the load.
MixerState after(const MixerState& s, const StripLoad& load) {
  // Works on a copy, so a case can still compare the result with the untouched console or load
  // onto that console again.
  MixerState out = s;
  apply(out, load.delta);
  return out;
}

// Dereferences the lookup at once, so the id must exist in the state. Where a strip may be gone,
// call `find` and test its pointer instead.
const Strip& at(const MixerState& s, std::uint32_t id) {
  return *load_testing::find(s, StripId{id});
}

// Two refusals that come back as errors, not notices: a target id the console doesn't have, then a
// file strip that carries a group loaded onto strip 1, which has none.
TEST(StripLoad, RefusedBeforeAnything) {
  const MixerState s = console();
  StripFile file;
  file.strip = strip(1);
  EXPECT_EQ(strip_load(s, StripId{42}, file, all(), fake_arms()).error(), "that strip is gone");
  file.strip.group = Group{};
  EXPECT_EQ(strip_load(s, StripId{1}, file, all(), fake_arms()).error(),
            "a control strip and a channel don't load onto each other");
}

TEST(StripLoad, NoPartsOnlySwitchesListensOff) {
  MixerState s = console();
  // One listen is on in the target and another in its send strip below. Both must go off although
  // no part is selected, so the listen reset can't depend on the parts.
  s.strips[3].section.comp.listen = true;
  s.strips[3].fader_db = -5.0f;
  Strip send = strip(12, "Fx");
  send.send_of = StripId{9};
  send.section.eq.listen = 2;
  s.strips.push_back(send);
  s.connections = {route(1, 9, 12), route(2, 12, 3), from_port(3, port("in", 0), 9)};
  StripFile file = *strip_file(console(), StripId{1}, no_states);
  // The file differs from the target in its fader and brings a plugin state for slot 0. With no
  // parts, neither may come through: the fader stays at -5 dB and `plugin_states` is empty.
  file.strip.fader_db = 6.0f;
  file.states.emplace_back(0, InsertKind{vst("a.vst3")}, StateBlob{});
  const auto load = strip_load(s, StripId{9}, file, none(), fake_arms());
  ASSERT_TRUE(load) << load.error();
  const MixerState out = after(s, *load);
  EXPECT_FALSE(any_listen(at(out, 9)));
  EXPECT_FALSE(any_listen(at(out, 12)));
  EXPECT_EQ(at(out, 9).fader_db, -5.0f);
  EXPECT_EQ(out.connections, s.connections);
  EXPECT_TRUE(load->plugin_states.empty());
  EXPECT_TRUE(load->notices.empty());
}

TEST(StripLoad, ReferencesToTheFileStripMapToTheTarget) {
  // Saved from strip 5 of another console: fed by itself (a loop kept in the file), keyed
  // from strip 7 there ("Snare", strip 2 here), in control strip 6 ("VCA", strip 20 here).
  MixerState s = console();
  Strip vca = strip(20, "VCA");
  // An engaged `group`, even a default one, is what makes a strip a control strip. Without it the
  // name "VCA" would match a strip that can't be a member's control strip.
  vca.group = Group{};
  s.strips.push_back(vca);
  StripFile file;
  file.strip = strip(5, "Lead");
  file.strip.key = Key{StripId{7}, true};
  file.strip.groups = {StripId{6}};
  // Route 50 has the file's own strip at both ends, so both become the target, 9 to 9. Route 51
  // comes from strip 8, whose name "Ghost" no strip here carries, so it is dropped with a notice.
  file.inputs = {route(50, 5, 5), route(51, 8, 5)};
  // File ids mean nothing on this console; these names are what links them to strips here. Id 7 is
  // "Snare" and so becomes strip 2, and id 6 is "VCA" and becomes strip 20.
  file.names = {{StripId{6}, "VCA"}, {StripId{7}, "Snare"}, {StripId{8}, "Ghost"}};
  StripParts parts = all();
  parts.outputs = false;  // the loop back into itself is an output too
  const auto load = strip_load(s, StripId{9}, file, parts, fake_arms());
  ASSERT_TRUE(load) << load.error();
  const MixerState out = after(s, *load);
  EXPECT_EQ(at(out, 9).name, "Lead");
  EXPECT_EQ(at(out, 9).key, (Key{StripId{2}, true}));
  EXPECT_EQ(at(out, 9).groups, std::vector<StripId>{StripId{20}});
  // Id 100 is the console's first free connection id: the mapped route is made anew and doesn't
  // keep the file's id 50.
  EXPECT_EQ(out.connections, Connections{route(100, 9, 9)});
  EXPECT_EQ(load->notices, std::vector<std::string>{"the input from Ghost: not in this session"});
}

TEST(StripLoad, StripsNotInTheSessionAreNoted) {
  // Strip 2 exists under another name, and two strips carry the file's name for it.
  MixerState s = console();
  // Two strips with the same name make the match ambiguous, and an ambiguous name counts as not in
  // the session. The load must not pick the first one.
  s.strips.push_back(strip(30, "Room"));
  s.strips.push_back(strip(31, "Room"));
  StripFile file;
  file.strip = strip(5, "Lead");
  // Strip 2 exists here as "Snare", but the file calls its strip 2 "Room". An equal id under
  // another name must not be taken as a match.
  file.strip.comp_key = Key{StripId{2}, false};
  file.strip.groups = {StripId{3}};  // "Verb" here is no control strip
  file.outputs = {route(60, 5, 2), to_port(61, 5, port("out", 0))};
  file.names = {{StripId{2}, "Room"}, {StripId{3}, "Verb"}};
  const auto load = strip_load(s, StripId{9}, file, all(), fake_arms());
  ASSERT_TRUE(load) << load.error();
  // The whole list is compared, so the order of the notices is checked as well: side chain,
  // control strip, then output.
  EXPECT_EQ(load->notices,
            (std::vector<std::string>{"the compressor's side chain (Room): not in this session",
                                      "control strip Verb: not in this session",
                                      "the output to Room: not in this session"}));
  const MixerState out = after(s, *load);
  EXPECT_FALSE(at(out, 9).comp_key);
  // The port output still loads although the route before it was dropped. It gets id 100, so the
  // dropped route used up no connection id.
  EXPECT_EQ(out.connections, Connections{to_port(100, 9, port("out", 0))});
}

TEST(StripLoad, SecondControlStripSharingAStageIsSkipped) {
  MixerState s = console();
  Strip a = strip(20, "Drums");
  a.group = Group{};
  a.group->stages[1] = true;
  Strip b = strip(21, "Band");
  b.group = Group{};
  b.group->stages[1] = true;
  // This slot share clashes with nothing, yet the strip still doesn't join "Band": one shared
  // stage in common refuses the whole membership, not only that stage.
  b.group->slots[2] = true;
  s.strips.push_back(a);
  s.strips.push_back(b);
  StripFile file;
  file.strip = strip(5);
  // The order decides who wins. "Drums" is joined first, so "Band" is the one that meets a stage
  // already shared.
  file.strip.groups = {StripId{20}, StripId{21}};
  file.names = {{StripId{20}, "Drums"}, {StripId{21}, "Band"}};
  StripParts parts;
  parts.control = true;
  const auto load = strip_load(s, StripId{9}, file, parts, fake_arms());
  ASSERT_TRUE(load) << load.error();
  EXPECT_EQ(load->notices,
            std::vector<std::string>{"control strip Band: shares the EQ through Drums already"});
  EXPECT_EQ(at(after(s, *load), 9).groups, std::vector<StripId>{StripId{20}});
}

TEST(StripLoad, InputOnASendStripKeepsItsGainMode) {
  MixerState s = console();
  // Makes the target a send strip of strip 1. The trim must still load onto it, while the gain
  // mode is left as it was.
  s.strips[3].send_of = StripId{1};
  StripFile file;
  file.strip = strip(5);
  file.strip.gain_mode = GainMode::Tracking;
  file.strip.trim_db = 4.0f;
  StripParts parts;
  parts.input = true;
  std::vector<Command> seen;
  const auto load = strip_load(s, StripId{9}, file, parts, fake_arms({}, &seen));
  ASSERT_TRUE(load) << load.error();
  EXPECT_EQ(at(after(s, *load), 9).trim_db, 4.0f);
  EXPECT_EQ(at(after(s, *load), 9).gain_mode, GainMode::Off);
  // Checking the end state isn't enough here: a gain mode command that was asked and refused would
  // leave the same state. The log shows that none was asked at all.
  for (const auto& c : seen) EXPECT_FALSE(std::holds_alternative<cmd::SetGainMode>(c));

  // A channel takes the gain mode through its own command.
  seen.clear();
  // The same file and parts on an ordinary channel, to show that the gain mode was held back
  // because of the target and not because of the file.
  const auto channel = strip_load(console(), StripId{2}, file, parts, fake_arms({}, &seen));
  ASSERT_TRUE(channel);
  EXPECT_EQ(at(after(console(), *channel), 2).gain_mode, GainMode::Tracking);
}

TEST(StripLoad, LateRunningGivesWayToAHardwareOutput) {
  MixerState s = console();
  Strip send = strip(12, "Fx");
  send.send_of = StripId{9};
  s.strips.push_back(send);
  // The target has no port output of its own; its send strip 12 does. That is enough to keep strip
  // 9 from running late, so the check has to look through the send strips too.
  s.connections = {route(1, 9, 12), to_port(2, 12, port("out", 3))};
  StripFile file;
  file.strip = strip(5);
  file.strip.late = late::Auto{};
  StripParts parts;
  parts.plugin_process = true;
  const auto load = strip_load(s, StripId{9}, file, parts, fake_arms());
  ASSERT_TRUE(load) << load.error();
  ASSERT_EQ(load->notices.size(), 1u);
  // `rfind` with position 0 can only match at the start, so this tests the prefix and leaves the
  // port's wording open.
  EXPECT_EQ(load->notices[0].rfind("Run late: it plays out of ", 0), 0u) << load->notices[0];
  EXPECT_TRUE(std::holds_alternative<late::Off>(at(after(s, *load), 9).late));

  // Without that output the strip runs late as the file says.
  s.connections.pop_back();
  const auto free = strip_load(s, StripId{9}, file, parts, fake_arms());
  EXPECT_TRUE(std::holds_alternative<late::Auto>(at(after(s, *free), 9).late));
}

TEST(StripLoad, AutomixFallbackAndRefusedStrip) {
  const MixerState s = console();
  StripFile file;
  file.strip = strip(5, "Lead");
  file.strip.automix = Automix{3, 0.0f};
  // Refuses `SetStrip` only while the strip it carries has an automix entry. The load can
  // therefore succeed by asking again without that entry, which costs it one notice and keeps the
  // name.
  const RefuseIf no_group = [](const MixerState&, const Command& c) -> std::optional<std::string> {
    const auto* set = std::get_if<cmd::SetStrip>(&c);
    if (set && set->strip.automix) return "no such automix group";
    return std::nullopt;
  };
  const auto load = strip_load(s, StripId{9}, file, all(), fake_arms(no_group));
  ASSERT_TRUE(load) << load.error();
  EXPECT_EQ(load->notices, std::vector<std::string>{"the automix group: no such automix group"});
  EXPECT_EQ(at(after(s, *load), 9).name, "Lead");
  EXPECT_FALSE(at(after(s, *load), 9).automix);

  // Now every `SetStrip` is refused, so leaving out the automix doesn't help. The load fails as a
  // whole and passes the refusal's text on unchanged.
  const RefuseIf never = [](const MixerState&, const Command& c) -> std::optional<std::string> {
    if (std::holds_alternative<cmd::SetStrip>(c)) return "nope";
    return std::nullopt;
  };
  EXPECT_EQ(strip_load(s, StripId{9}, file, all(), fake_arms(never)).error(), "nope");
}

TEST(StripLoad, SelectedSlotPastTheFileStripsInsertsEmpties) {
  MixerState s = console();
  s.strips[3].inserts = {InsertKind{vst("x.vst3")}, InsertKind{vst("y.vst3")},
                         InsertKind{vst("z.vst3")}};
  StripFile file;
  file.strip = strip(5);
  file.strip.inserts = {InsertKind{vst("a.vst3")}, InsertKind{vst("b.vst3")}};
  // The second state belongs to slot 2, where the file has no insert. It must not be handed on,
  // since the loaded slot is empty and has no plugin to take it.
  file.states = {{0, InsertKind{vst("a.vst3")}, StateBlob{}},
                 {2, InsertKind{vst("c.vst3")}, StateBlob{}}};
  StripParts parts;
  // Slots 0 and 2 are selected. Slot 0 takes a.vst3, slot 1 keeps y.vst3 because it isn't
  // selected, and slot 2 is emptied because the file's list ends at two entries.
  parts.slots = {true, false, true, false, false};
  const auto load = strip_load(s, StripId{9}, file, parts, fake_arms());
  ASSERT_TRUE(load) << load.error();
  const MixerState out = after(s, *load);
  const auto& inserts = at(out, 9).inserts;
  ASSERT_EQ(inserts.size(), 3u);
  EXPECT_EQ(inserts[0], InsertKind{vst("a.vst3")});
  EXPECT_EQ(inserts[1], InsertKind{vst("y.vst3")});
  EXPECT_FALSE(inserts[2]);
  ASSERT_EQ(load->plugin_states.size(), 1u);
  EXPECT_EQ(load->plugin_states[0].first, StripId{9});
  EXPECT_EQ(std::get<0>(load->plugin_states[0].second), 0);
}

TEST(StripLoad, BudgetsRefuseTheLoadButNotItsFit) {
  MixerState s = console();
  s.budget = BudgetMs{5.0f};
  s.connections = {to_port(1, 9, port("out", 0))};
  StripFile file;
  file.strip = strip(5);
  file.strip.inserts = {InsertKind{insert::TestDelay{480}}};  // 10 ms at 48 kHz
  StripParts parts;
  parts.slots[0] = true;
  const auto load = strip_load(s, StripId{9}, file, parts, fake_arms());
  ASSERT_FALSE(load);
  EXPECT_NE(load.error().find("latency budget"), std::string::npos) << load.error();
  // The same load that was just refused: the fit reports the budget it would need instead of an
  // error. The delay is 480 / 48000 s = 10 ms, so the raise must be at least 10 against the
  // present 5.
  const BatchFit fit = strip_load_fit(s, StripId{9}, file, parts, fake_arms());
  ASSERT_EQ(fit.raises.size(), 1u);
  EXPECT_EQ(fit.raises[0].first, 0u);
  EXPECT_GE(fit.raises[0].second, 10.0f);

  // A missing target gives an empty fit, not an error, so an empty `raises` alone doesn't prove
  // that the load would go through.
  EXPECT_TRUE(strip_load_fit(s, StripId{42}, file, parts, fake_arms()).raises.empty());
}

// The budgets judge the load as a whole against the state before it, not step by step: a
// load whose new insert would make the strip's output late on the way, but which then takes
// that output away, is kept; the same insert with the output kept is refused.
TEST(StripLoad, BudgetsJudgeTheWholeLoadNotEachStep) {
  MixerState s = console();
  s.budget = BudgetMs{5.0f};
  s.groups = {DelayGroup{"Long", BudgetMs{200.0f}, {}, {}}};  // no chain outlasts every budget
  s.connections = {to_port(1, 9, port("out", 0))};
  s.next_conn = 2;
  StripFile file;
  file.strip = strip(5);
  file.strip.inserts = {InsertKind{insert::TestDelay{480}}};  // 10 ms at 48 kHz
  StripParts parts;
  parts.slots[0] = true;
  // Selecting outputs with an empty list in the file removes the target's outputs. That takes away
  // connection 1, the only path on which the 10 ms would be late.
  parts.outputs = true;  // the file strip has none
  const auto load = strip_load(s, StripId{9}, file, parts);
  ASSERT_TRUE(load) << load.error();
  const MixerState out = after(s, *load);
  ASSERT_EQ(at(out, 9).inserts.size(), 1u);
  EXPECT_TRUE(at(out, 9).inserts[0].has_value());
  EXPECT_TRUE(out.connections.empty());

  parts.outputs = false;
  const auto late = strip_load(s, StripId{9}, file, parts);
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().find("latency budget"), std::string::npos) << late.error();
}

// Loads worked one after another in one working copy, as a recall does: a load the budgets
// refuse leaves no trace, and the planned latency carried between them stays that of the copy.
TEST(StripLoad, InPlaceLoadsRewindARefusalAndCarryThePlan) {
  MixerState s = console();
  s.budget = BudgetMs{5.0f};
  // The route from 2 to 9 ties the two loads together: a delay put into strip 2 also arrives at
  // strip 9's port output, so the second load has to be judged with the latency the first one left
  // behind.
  s.connections = {to_port(1, 9, port("out", 0)), to_port(2, 1, port("out", 1)), route(3, 2, 9)};
  s.next_conn = 4;
  StripFile quiet;
  quiet.strip = strip(5, "Lead");
  quiet.strip.fader_db = -6.0f;
  quiet.strip.inserts = {InsertKind{insert::TestDelay{48}}};  // 1 ms
  StripFile slow = quiet;
  slow.strip.inserts = {InsertKind{insert::TestDelay{480}}};  // 10 ms at 48 kHz
  // An identity map, because these files hold no references to strips of another console.
  const StripMap same = [](StripId id) { return std::optional<StripId>(id); };

  StripParts plugins;
  plugins.slots[0] = true;
  plugins.fader_mute = true;

  for (const auto upkeep : {LatencyUpkeep::Kept, LatencyUpkeep::Rebuilt}) {
    SCOPED_TRACE(upkeep == LatencyUpkeep::Kept ? "kept" : "rebuilt");
    Load load{s, {}, {}, {}, fake_arms()};
    LatencyCarry plan{upkeep, {}, {}};
    // The plan holds its latency in one of two places, depending on the upkeep. One of them must
    // be filled before this is called, which is why `plan.kept || plan.before` is asserted ahead
    // of each use.
    const auto carried = [&]() -> const Latency& {
      return plan.kept ? plan.kept->latency() : plan.before->latency;
    };
    const auto first = strip_load_into(load, StripId{9}, quiet, plugins, same, true, true, &plan);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(plan.kept || plan.before);
    // A full copy of the state after the good load. The refused one must bring the working copy
    // back to exactly this, not to the console at the start.
    const MixerState kept = load.state;
    const std::size_t deltas = load.deltas.size();
    EXPECT_EQ(carried().edges, planned_latency(kept).edges);
    EXPECT_EQ(carried().arrival, planned_latency(kept).arrival);

    // Strip 2 feeds strip 9, so its 10 ms reach strip 9's output over the 5 ms budget.
    const auto second = strip_load_into(load, StripId{2}, slow, plugins, same, true, true, &plan);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("latency budget"), std::string::npos) << second.error();
    EXPECT_EQ(load.state, kept) << json(differing_fields(load.state, kept));
    // The state alone wouldn't show a leftover: deltas of the refused load still in the list would
    // be applied later with the good ones.
    EXPECT_EQ(load.deltas.size(), deltas);
    ASSERT_TRUE(plan.kept || plan.before);
    // The carried plan is compared with one worked out afresh from the saved state. If the refused
    // load's 10 ms stayed in it, later loads in the same copy would be judged on a wrong latency.
    EXPECT_EQ(carried().edges, planned_latency(kept).edges);
    EXPECT_EQ(carried().arrival, planned_latency(kept).arrival);

    // The same load on its own copy gives the same deltas as the first in-place one.
    const auto alone = strip_load_by(s, StripId{9}, quiet, plugins, same, true, true, fake_arms());
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(json(alone->delta), json(Delta(delta::Batch{load.deltas})));
  }
}

TEST(StripLoad, WithTheRealChecks) {
  MixerState s = console();
  open_clock(s, 48000, 32);
  s.connections = {from_port(1, port("clock", 0), 9)};
  s.next_conn = 2;
  StripFile file;
  file.strip = strip(5, "Lead");
  file.strip.fader_db = -6.0f;
  file.inputs = {from_port(40, port("clock", 3), 5)};
  file.outputs = {route(41, 5, 7, send::Post{-10.0f})};
  file.names = {{StripId{7}, "Snare"}};
  StripParts parts;
  parts.look = parts.input_patch = parts.outputs = parts.fader_mute = true;
  const auto load = strip_load(s, StripId{9}, file, parts);
  ASSERT_TRUE(load) << load.error();
  EXPECT_TRUE(load->notices.empty()) << load->notices.front();
  const MixerState out = after(s, *load);
  EXPECT_EQ(at(out, 9).name, "Lead");
  EXPECT_EQ(at(out, 9).fader_db, -6.0f);
  // Exactly two: the file's input replaces the old one from clock port 0 instead of joining it,
  // and the output is the second. The file's strip 7 is "Snare", so the output goes to strip 2
  // with its -10 dB post send.
  ASSERT_EQ(out.connections.size(), 2u);
  EXPECT_EQ(out.connections[0].from, Source(source::Hw{port("clock", 3)}));
  EXPECT_EQ(out.connections[1].from, Source(source::Strip{StripId{9}, send::Post{-10.0f}}));
  EXPECT_EQ(out.connections[1].to, Dest(dest::Strip{StripId{2}}));
}

// A control strip's file brings its shares, with the real checks: a stage share turned on
// gives every member the first member's stage, as sharing it does; a slot share only the
// switch; a share the file lacks goes. Parts without `control` leave the shares alone.
TEST(StripLoad, AControlStripTakesTheFilesShares) {
  MixerState s = console();
  s.strips.push_back(routing_testing::control(20, Group{true, true, {true}, {}}, "VCA"));
  s.strips[0].groups = s.strips[1].groups = {StripId{20}};
  // Gives Kick a compressor that differs from Snare's. With equal settings the check that Snare
  // takes over Kick's would pass without any copying.
  s.strips[0].section.comp.threshold_db = -30.0;
  // Puts Kick ahead of Snare in the channel order, which makes Kick the first member and so the
  // one whose stage the others take.
  s.channel_list = {StripId{1}, StripId{2}};
  StripFile file;
  // Against the console's group this drops the share of stage 0, adds stage 2, the compressor, and
  // adds slot 1, so one load covers a share going, a stage coming and a slot coming.
  file.strip = routing_testing::control(8, Group{false, true, {false, false, true}, {false, true}},
                                        "Drum VCA");
  StripParts parts;
  parts.look = parts.control = true;
  const auto load = strip_load(s, StripId{20}, file, parts);
  ASSERT_TRUE(load) << load.error();
  EXPECT_EQ(load->notices, std::vector<std::string>{});
  const MixerState out = after(s, *load);
  EXPECT_EQ(at(out, 20).name, "Drum VCA");
  EXPECT_EQ(at(out, 20).group, file.strip.group);
  EXPECT_EQ(at(out, 2).section.comp, at(s, 1).section.comp) << "Snare takes Kick's compressor";
  EXPECT_EQ(at(out, 1).section, at(s, 1).section);

  parts.control = false;
  const auto kept = strip_load(s, StripId{20}, file, parts);
  ASSERT_TRUE(kept) << kept.error();
  // `back()` is still strip 20 at this point; the second control strip is only appended further
  // down.
  EXPECT_EQ(after(s, *kept).strips.back().group, s.strips.back().group);

  // Kick shares its compressor through another control strip already: that share is
  // refused with a notice, the others are taken.
  parts.control = true;
  // "Toms" shares stage 2 as well, and Kick joins it below. Taking the file's compressor share on
  // strip 20 would then give Kick two control strips for one stage.
  s.strips.push_back(
      routing_testing::control(21, Group{true, true, {false, false, true}, {}}, "Toms"));
  s.strips[0].groups.push_back(StripId{21});
  const auto refused = strip_load(s, StripId{20}, file, parts);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->notices,
            std::vector<std::string>{"the Compressor's share: Kick already shares its Compressor "
                                     "through Toms"});
  // The expected group is the file's with stage 2 taken out: one refused share doesn't hold back
  // the slot share or the removal of stage 0.
  Group taken = *file.strip.group;
  taken.stages[2] = false;
  EXPECT_EQ(at(after(s, *refused), 20).group, taken);
}

// A file of strip 5 with two send strips: one to "Verb" (3 here), one to "Snare" (2 here).
StripFile two_sends() {
  StripFile file;
  file.strip = strip(5, "Lead");
  Strip a = strip(6, "A");
  a.send_of = StripId{5};
  a.inserts = {InsertKind{vst("a.vst3")}};
  Strip b = strip(7, "B");
  b.send_of = StripId{5};
  // Each entry holds the send strip, its plugin states, the route that feeds it from strip 5, and
  // its outputs. A is fed at -3 dB and carries a state; B has neither, so results can be told
  // apart.
  file.send_strips = {SendStripFile{a,
                                    {{0, InsertKind{vst("a.vst3")}, StateBlob{}}},
                                    route(70, 5, 6, send::Post{-3.0f}),
                                    {route(71, 6, 3)}},
                      SendStripFile{b, {}, route(72, 5, 7), {route(73, 7, 2)}}};
  file.names = {{StripId{2}, "Snare"}, {StripId{3}, "Verb"}};
  return file;
}

TEST(StripLoadSends, PlainLoadReplacesTheSendStrips) {
  MixerState s = console();
  Strip old = strip(12, "Old");
  old.send_of = StripId{9};
  s.strips.push_back(old);
  s.connections = {route(1, 9, 12), route(2, 12, 1)};
  StripParts parts;
  parts.outputs = true;
  const auto load = strip_load(s, StripId{9}, two_sends(), parts, fake_arms());
  ASSERT_TRUE(load) << load.error();
  EXPECT_TRUE(load->notices.empty()) << load->notices[0];
  const MixerState out = after(s, *load);
  EXPECT_FALSE(load_testing::find(out, StripId{12}));
  std::vector<const Strip*> sends;
  for (const auto& x : out.strips)
    if (x.send_of == StripId{9}) sends.push_back(&x);
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0]->name, "A");
  EXPECT_EQ(sends[1]->name, "B");
  // `std::get` throws if a source isn't a strip, so this only suits a console without port inputs
  // like this one. The cast on the null return keeps both returns the same type, which the
  // lambda's deduced return type needs.
  const auto feeds = [&](StripId from, StripId to) {
    for (const auto& c : out.connections)
      if (std::get<source::Strip>(c.from).id == from && c.to == Dest(dest::Strip{to})) return &c;
    return static_cast<const Connection*>(nullptr);
  };
  ASSERT_TRUE(feeds(StripId{9}, sends[0]->id));
  EXPECT_EQ(std::get<source::Strip>(feeds(StripId{9}, sends[0]->id)->from).send,
            Send(send::Post{-3.0f}));
  EXPECT_TRUE(feeds(sends[0]->id, StripId{3}));
  EXPECT_TRUE(feeds(sends[1]->id, StripId{2}));
  EXPECT_FALSE(feeds(StripId{9}, StripId{1}));  // the old send strip's route handed back is gone
  ASSERT_EQ(load->plugin_states.size(), 1u);
  // The state is filed under the id the new strip got on this console, not under the file's id 6,
  // which would point at nothing here.
  EXPECT_EQ(load->plugin_states[0].first, sends[0]->id);
}

TEST(StripLoadSends, PlainReloadKeepsTheInputSlotsOfItsSendStrips) {
  MixerState s = console();
  Strip mine = strip(12, "A");
  mine.send_of = StripId{9};
  s.strips.push_back(mine);
  Connection out = route(2, 12, 3);
  // The secondary slot is set only on the old strip's route. After the load that strip is gone, so
  // finding the slot on the new route shows it was carried over from the replaced one.
  out.slot = InputSlot::Secondary;
  s.connections = {route(1, 9, 12), out};
  StripFile file = two_sends();
  file.send_strips.pop_back();
  StripParts parts;
  parts.outputs = true;
  const auto load = strip_load(s, StripId{9}, file, parts, fake_arms());
  ASSERT_TRUE(load) << load.error();
  const MixerState after_load = after(s, *load);
  EXPECT_FALSE(load_testing::find(after_load, StripId{12}));
  std::size_t into_verb = 0;
  for (const auto& c : after_load.connections)
    if (c.to == Dest(dest::Strip{StripId{3}})) {
      ++into_verb;
      EXPECT_EQ(c.slot, InputSlot::Secondary);
    }
  // Guards the loop above, which would pass without checking anything if no route led to "Verb",
  // and also catches the old route staying beside the new one.
  EXPECT_EQ(into_verb, 1u);
}

TEST(StripLoadSends, SeamlessLoadKeepsAMatchingSendStripAndItsSlot) {
  MixerState s = console();
  Strip mine = strip(12, "A");
  mine.send_of = StripId{9};
  // A listen left on in a send strip that the load keeps. Replacing the strip would hide it, but a
  // kept one has to have it switched off explicitly.
  mine.section.gate.key_listen = true;
  s.strips.push_back(mine);
  Connection out = route(2, 12, 3);
  out.slot = InputSlot::Secondary;
  s.connections = {route(1, 9, 12), out};
  StripFile file = two_sends();
  // Without outputs, B is not made; the load goes on and says so in a notice.
  file.send_strips[1].outputs.clear();
  StripParts parts;
  parts.outputs = true;
  const auto load = strip_load_by(s, StripId{9}, file, parts, standard_map(s, StripId{9}, file),
                                  true, true, fake_arms());
  ASSERT_TRUE(load) << load.error();
  EXPECT_EQ(load->notices, std::vector<std::string>{"the send strip B: it has no outputs"});
  const MixerState after_load = after(s, *load);
  const Strip& kept = at(after_load, 12);
  EXPECT_EQ(kept.inserts, file.send_strips[0].strip.inserts);
  EXPECT_FALSE(any_listen(kept));
  ASSERT_EQ(after_load.connections.size(), 2u);
  // The same id 2 shows that the route was kept, not removed and made again, and its secondary
  // slot stays with it. The feed from strip 9 is kept too but takes the file's -3 dB send.
  EXPECT_EQ(after_load.connections[1].id, ConnId{2});
  EXPECT_EQ(after_load.connections[1].slot, InputSlot::Secondary);
  EXPECT_EQ(std::get<source::Strip>(after_load.connections[0].from).send, Send(send::Post{-3.0f}));
}

}  // namespace strip_load_test
}  // namespace proto
