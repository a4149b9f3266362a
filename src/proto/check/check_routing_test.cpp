/*
 * Runs routing commands through `delta_for` on one small console and compares each outcome, as
 * text, with the exact refusal, delta JSON or "nothing" it must give. `console` builds the
 * starting state, short helpers build the two ends of a route, and `after` applies a delta to a
 * copy so that a test can look at the result. `delta_for` leaves the state as it was, so one
 * console can serve many commands in a row and each new route still gets the same id. The last
 * test calls the shared routing helpers directly.
 */
#include "src/proto/check/check_routing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace check_routing_test {

using namespace check_testing;

// Vox (1) feeds Bus (3) and its send strip Vox FX (4), which plays out of dev channel 0;
// Gtr (2) plays out of dev channel 2; Ctl (5) is a control strip, Tpl (6) edits a template,
// Late (7) runs late and Vox FX2 (8) is a send strip of Vox with no feed yet.
MixerState console() {
  MixerState s = fresh();
  s.device = DeviceInfo{"dev", "Desk"};
  Strip fx = strip(4, "Vox FX");
  fx.send_of = StripId{1};
  Strip ctl = strip(5, "Ctl");
  ctl.group = Group{};
  Strip tpl = strip(6, "Tpl");
  tpl.edits = 1;
  Strip late_strip = strip(7, "Late");
  late_strip.late = late::Auto{};
  Strip fx2 = strip(8, "Vox FX2");
  fx2.send_of = StripId{1};
  // Strip n sits at index n - 1, and the tests count on it: `strips[1]` is Gtr and `strips[0]` is
  // Vox. A strip inserted in the middle would silently change what they set up.
  s.strips = {strip(1, "Vox"), strip(2, "Gtr"), strip(3, "Bus"), fx, ctl, tpl, late_strip, fx2};
  s.next_id = 9;
  Connection in = from_port(10, port("dev", 0), 1);
  in.slot = InputSlot::Primary;
  // Indexes 0 to 4 hold ids 10 to 14. Tests reach routes by index as well as by id, so the order
  // matters too.
  s.connections = {in, route(11, 1, 3), route(12, 1, 4), to_port(13, 4, port("dev", 0)),
                   to_port(14, 2, port("dev", 2))};
  // Ids 15 to 19 stay free for routes that tests push by hand, while a route made by a command
  // comes out as 20 in the expected JSON.
  s.next_conn = 20;
  s.solo_buses.resize(1);
  s.oscs.resize(1);
  return s;
}

// The state after the outcome's delta, as every mirror would hold it.
MixerState after(MixerState s, const Outcome& o) {
  // A refusal or "nothing" returns the copy unchanged, so callers need not check the outcome
  // first.
  if (o.has_delta()) apply(s, o.delta());
  return s;
}

// The pointer refers into `s.connections`, so it lasts only as long as that state is neither
// changed nor destroyed. Null means no route has the id.
const Connection* find_conn(const MixerState& s, std::uint32_t id) {
  for (const auto& c : s.connections)
    if (c.id.value == id) return &c;
  return nullptr;
}

// Channels count from zero here but from one in labels: channel 6 of the device reads "Desk Out 7"
// in a refusal.
Source hw(std::uint16_t channel, Width w = Width::Mono) {
  return source::Hw{port("dev", channel, w)};
}
// The default send is post-fader at 0 dB, which appears as `{"Post":{"level_db":0.0}}` in the
// expected text.
Source from_strip(std::uint32_t id, Send send = send::Post{}) {
  return source::Strip{StripId{id}, std::move(send)};
}
Dest out(std::uint16_t channel, Width w = Width::Mono) {
  return dest::Hw{port("dev", channel, w)};
}
Dest into(std::uint32_t id) {
  return dest::Strip{StripId{id}};
}

// The number that opens a case's name is the place of its check in the order. Cases with two
// faults pin that order: a template as source with an overlong device id as destination must
// report the template, so check 1 runs before check 2. Reordering the checks changes which message
// the user sees, and these cases fail.
TEST(CheckRoutingTest, ConnectChecksInOrder) {
  using Setup = std::function<void(MixerState&)>;
  const Setup none = [](MixerState&) {};
  // 257 characters are enough for the device id to be refused as too long.
  const std::string long_id(257, 'x');
  // `setup` changes a fresh console before the command runs, and `what` names the case when an
  // expectation fails.
  struct Case {
    const char* what;
    Setup setup;
    cmd::Connect command;
    std::string want;
  };
  // Some limits need a pair of cases. A next id of 4294967294 is refused while 4294967293 still
  // makes a route. Solo 2 is refused with one bus record, Solo 7 passes with seven, and Solo 8 is
  // refused even with nine. The stereo output at channel 0 covers channels 0 and 1, so it collides
  // with Vox FX's mono route to channel 0 though the two ports are not equal.
  const std::vector<Case> cases = {
      {"1 control strip",
       none,
       {from_strip(5), into(3)},
       "refused: a control strip is patched nowhere"},
      {"1 source end first",
       none,
       {from_strip(6), into(5)},
       "refused: a template is patched nowhere"},
      {"1 before 2",
       none,
       {from_strip(6), dest::Hw{port(long_id, 0)}},
       "refused: a template is patched nowhere"},
      {"2 source device",
       none,
       {source::Hw{port(long_id, 0)}, into(2)},
       "refused: that device id is too long"},
      {"2 before 3",
       none,
       {source::Solo{9}, dest::Hw{port(long_id, 0)}},
       "refused: that device id is too long"},
      {"3 solo bus", none, {source::Solo{2}, into(2)}, "refused: no such solo bus"},
      {"3 eight buses at most",
       [](MixerState& s) { s.solo_buses.resize(9); },
       {source::Solo{8}, into(2)},
       "refused: no such solo bus"},
      {"3 oscillator", none, {source::Osc{1}, into(2)}, "refused: no such oscillator"},
      {"3 send level",
       none,
       {from_strip(2, send::Post{NAN}), into(3)},
       "refused: level is not a number"},
      {"4 ids",
       [](MixerState& s) { s.next_conn = 4294967294u; },
       {from_strip(2), into(3)},
       "refused: no more connection ids in this session"},
      {"5 hardware to hardware", none, {hw(4), out(5)}, "refused: patch hardware through a strip"},
      {"6 itself", none, {from_strip(1), into(1)}, "refused: that would make a feedback loop"},
      {"6 already feeds",
       none,
       {from_strip(3), into(1)},
       "refused: that would make a feedback loop: Vox already feeds Bus"},
      {"7 missing source", none, {from_strip(9), into(3)}, "refused: that strip no longer exists"},
      {"7 missing destination", none, {hw(4), into(9)}, "refused: that strip no longer exists"},
      {"8 late strip",
       none,
       {from_strip(7), out(6)},
       "refused: Late runs late, so it can't play out of Desk Out 7: set its Run Late (Edit › "
       "Input) "
       "to Off first, or route it through a mix"},
      {"8 send strip of a late channel",
       [](MixerState& s) { s.strips[0].late = late::Ms{5.0f}; },
       {from_strip(4), out(6)},
       "refused: Vox runs late, so it can't play out of Desk Out 7: set its Run Late (Edit › "
       "Input) "
       "to Off first, or route it through a mix"},
      {"9 soloed strip",
       [](MixerState& s) { s.solos = {StripId{3}}; },
       {source::Solo{0}, into(1)},
       "refused: a soloed strip would hear the Solo bus: clear solos first"},
      {"9 bus follows",
       [](MixerState& s) {
         // The loop closes through existing routes. Solo 1 already feeds Gtr, and Vox already
         // feeds Bus, which the bus follows. Gtr into Vox would bring the solo signal back to the
         // strip it is taken from.
         s.solo_buses[0].follow = StripId{3};
         s.connections.push_back(Connection{ConnId{15}, source::Solo{1}, into(2)});
       },
       {from_strip(2), into(1)},
       "refused: a solo bus follows that strip: it would hear itself"},
      {"10 same source and destination", none, {hw(0), into(1)}, "refused: already connected"},
      {"10 another send",
       none,
       {from_strip(1, send::Group{}), into(3)},
       "refused: already connected"},
      {"11 output in use",
       none,
       {from_strip(2), out(0, Width::Stereo)},
       "refused: Desk Out 1–2 is in use by Vox FX"},
      {"11 used by no strip",
       [](MixerState& s) {
         // This route runs from port to port, so its user has no strip name to show and the
         // refusal falls back to "another strip".
         s.connections.push_back(port_to_port(15, port("dev", 3), port("dev", 8)));
       },
       {from_strip(3), out(8)},
       "refused: Desk Out 9 is in use by another strip"},
      {"12 not its channel",
       none,
       {from_strip(2), into(8)},
       "refused: a send strip takes only its channel's output: a strip with several inputs is a "
       "bus"},
      {"12 already fed",
       [](MixerState& s) { s.connections.push_back(from_port(15, port("dev", 6), 8)); },
       {from_strip(1), into(8)},
       "refused: a send strip takes only its channel's output: a strip with several inputs is a "
       "bus"},
      {"made",
       none,
       {from_strip(2, send::Post{-6.0f}), into(3)},
       R"({"Connected":{"id":20,"from":{"Strip":{"id":2,"send":{"Post":{"level_db":-6.0}}}},)"
       R"("to":{"Strip":3},"slot":null,"on":true,"pan":0.0,"width":1.0}})"},
      {"last id",
       [](MixerState& s) { s.next_conn = 4294967293u; },
       {source::Osc{0}, into(2)},
       R"({"Connected":{"id":4294967293,"from":{"Osc":0},"to":{"Strip":2},"slot":null,"on":true,)"
       R"("pan":0.0,"width":1.0}})"},
      {"bus count bounds the buses",
       [](MixerState& s) { s.solo_buses.resize(7); },
       {source::Solo{7}, into(2)},
       R"({"Connected":{"id":20,"from":{"Solo":7},"to":{"Strip":2},"slot":null,"on":true,)"
       R"("pan":0.0,"width":1.0}})"},
      {"a late strip feeds strips",
       none,
       {from_strip(7), into(3)},
       R"({"Connected":{"id":20,"from":{"Strip":{"id":7,"send":{"Post":{"level_db":0.0}}}},)"
       R"("to":{"Strip":3},"slot":null,"on":true,"pan":0.0,"width":1.0}})"},
  };
  for (const auto& c : cases) {
    // Each case starts from a new console, so what one `setup` changes cannot reach the next case.
    MixerState s = console();
    c.setup(s);
    const Outcome o = delta_for(s, c.command);
    EXPECT_EQ(text(o), c.want) << c.what;
    if (o.has_delta()) {
      // A plain connect adds exactly one route and displaces none. Taking over a used output is
      // left to TakeOutput, tested below.
      EXPECT_EQ(after(s, o).connections.size(), s.connections.size() + 1) << c.what;
    }
  }
}

TEST(CheckRoutingTest, NewRoutesFollowTapsAndSendStripRules) {
  MixerState s = console();
  // This is Gtr's tap. The command below asks for the Input tap but also says that it follows the
  // strip, so the route must come out with the Eq tap instead.
  s.strips[1].send_tap = tap::AfterStage{strip_dsp::params::Stage::Eq};
  // A following Pre send takes the strip's tap.
  EXPECT_EQ(
      text(delta_for(s, cmd::Connect{from_strip(2, pre(tap::Input{}, true)), into(3)})),
      R"({"Connected":{"id":20,"from":{"Strip":{"id":2,"send":{"Pre":{"tap":{"AfterStage":"Eq"},)"
      R"("level_db":0.0,"follows_mute":false,"tap_follows":true}}}},"to":{"Strip":3},)"
      R"("slot":null,"on":true,"pan":0.0,"width":1.0}})");
  // A send strip's feed is at unity, and its outputs are post-fader.
  EXPECT_EQ(text(delta_for(s, cmd::Connect{from_strip(1, send::Group{}), into(8)})),
            R"({"Connected":{"id":20,"from":{"Strip":{"id":1,"send":{"Post":{"level_db":0.0}}}},)"
            R"("to":{"Strip":8},"slot":null,"on":true,"pan":0.0,"width":1.0}})");
  // Vox FX is a send strip, so the Pre send asked for on its output turns into a Post send.
  EXPECT_EQ(text(delta_for(s, cmd::Connect{from_strip(4, pre(tap::Input{})), into(2)})),
            R"({"Connected":{"id":20,"from":{"Strip":{"id":4,"send":{"Post":{"level_db":0.0}}}},)"
            R"("to":{"Strip":2},"slot":null,"on":true,"pan":0.0,"width":1.0}})");
  // Unity touches just the level of a feed: -12 dB becomes 0 dB, while the Pre tap and
  // `follows_mute` stay as asked.
  const Outcome sent =
      delta_for(s, cmd::Connect{from_strip(1, send::Pre{tap::Input{}, -12.0f, true}), into(8)});
  EXPECT_EQ(text(sent),
            R"({"Connected":{"id":20,"from":{"Strip":{"id":1,"send":{"Pre":{"tap":"Input",)"
            R"("level_db":0.0,"follows_mute":true}}}},"to":{"Strip":8},"slot":null,"on":true,)"
            R"("pan":0.0,"width":1.0}})");
  // Applying the Connected delta is what moves the counter on, from 20 to 21. The command itself
  // reserves nothing.
  EXPECT_EQ(after(s, sent).next_conn, 21u);
}

TEST(CheckRoutingTest, PatchSlotBatches) {
  MixerState s = console();
  s.connections[1].from = from_strip(1, send::Post{-90.0f});  // Vox into Bus, all the way down
  struct Case {
    cmd::PatchSlot command;
    std::string want;
  };
  // The first cases cover commands that change nothing: a missing strip, an empty slot cleared
  // again, and a source that already sits in the slot. A patch that moves an existing route keeps
  // that route's id, 10 or 11, and needs no Disconnected; a source new to the strip takes id 20.
  const std::vector<Case> cases = {
      {{StripId{9}, InputSlot::Primary, hw(4)}, "nothing"},
      {{StripId{4}, InputSlot::Primary, hw(4)},
       "refused: a send strip has one feed: its channel's output"},
      {{StripId{1}, InputSlot::Primary, std::nullopt}, R"({"Disconnected":10})"},
      {{StripId{1}, InputSlot::Secondary, std::nullopt}, "nothing"},
      {{StripId{1}, InputSlot::Primary, hw(0)}, "nothing"},
      {{StripId{1}, InputSlot::Primary, from_strip(3)},
       "refused: that would make a feedback loop: Vox already feeds Bus"},
      // A new source replaces the slot's old route.
      {{StripId{1}, InputSlot::Primary, hw(4, Width::Stereo)},
       R"({"Batch":[{"Disconnected":10},{"Connected":{"id":20,"from":{"Hw":{"device":"dev",)"
       R"("channel":4,"width":"Stereo"}},"to":{"Strip":1},"slot":"Primary","on":true,"pan":0.0,)"
       R"("width":1.0}}]})"},
      // A source already patched moves into the slot; a send at the floor becomes a group feed.
      {{StripId{3}, InputSlot::Secondary, from_strip(1, send::Pre{})},
       R"({"Connected":{"id":11,"from":{"Strip":{"id":1,"send":"Group"}},"to":{"Strip":3},)"
       R"("slot":"Secondary","on":true,"pan":0.0,"width":1.0}})"},
      {{StripId{1}, InputSlot::Secondary, hw(0)},
       R"({"Connected":{"id":10,"from":{"Hw":{"device":"dev","channel":0,"width":"Mono"}},)"
       R"("to":{"Strip":1},"slot":"Secondary","on":true,"pan":0.0,"width":1.0}})"},
  };
  // `s` is never replaced by `next`, so the cases do not build on each other and may stand in any
  // order.
  for (const auto& c : cases) {
    const Outcome o = delta_for(s, c.command);
    EXPECT_EQ(text(o), c.want) << json(c.command);
    if (!o.has_delta()) continue;
    // The slot holds the command's source once applied.
    const MixerState next = after(s, o);
    const auto ports = slot_ports(next.connections, c.command.strip, c.command.slot);
    // The port check applies to hardware sources alone. A strip source has no port, so
    // `slot_ports` has nothing to report for it.
    if (c.command.from && std::holds_alternative<source::Hw>(*c.command.from)) {
      EXPECT_FALSE(ports.empty()) << json(c.command);
    }
  }
}

TEST(CheckRoutingTest, ReplaceAndTakeOutputBatches) {
  MixerState s = console();
  // Switching the route off makes the kept `on` visible: a new route would otherwise come out as
  // on, and the test could not tell the two apart.
  s.connections[0].on = false;
  s.connections[4].on = false;  // Gtr to Out 3, panned and narrowed
  s.connections[4].pan = 0.5f;
  // These values differ from the defaults of pan 0 and width 1, so the expected JSON shows that
  // ReplaceOutput carries them over, where ReplaceInput resets them.
  s.connections[4].width = 0.25f;
  // Bus also plays to Out 1, which Vox FX (its only output) holds.
  s.connections.push_back(to_port(15, 3, port("dev", 0, Width::Stereo)));

  // ReplaceInput keeps `on` and resets pan, width and slot.
  EXPECT_EQ(text(delta_for(s, cmd::ReplaceInput{ConnId{10}, hw(5)})),
            R"({"Batch":[{"Disconnected":10},{"Connected":{"id":20,"from":{"Hw":{"device":"dev",)"
            R"("channel":5,"width":"Mono"}},"to":{"Strip":1},"slot":null,"on":false,"pan":0.0,)"
            R"("width":1.0}}]})");
  // Naming a route that is gone gives "nothing" rather than a refusal.
  EXPECT_EQ(text(delta_for(s, cmd::ReplaceInput{ConnId{99}, hw(5)})), "nothing");
  // Route 11 already ends in Bus, so this asks for Bus into Bus. A strip feeding itself gets the
  // short message, without naming who feeds whom.
  EXPECT_EQ(text(delta_for(s, cmd::ReplaceInput{ConnId{11}, from_strip(3)})),
            "refused: that would make a feedback loop");

  // ReplaceOutput displaces the output's users and the send strip left without an output.
  const Outcome replaced = delta_for(s, cmd::ReplaceOutput{ConnId{14}, out(0)});
  // Bus's stereo route 15 overlaps channel 0 and goes by itself, since Bus can lose an output. Vox
  // FX has no other output, so the whole strip goes, and its routes 12 and 13 leave with it
  // without deltas of their own. The new route comes last, once the port is free.
  EXPECT_EQ(text(replaced),
            R"({"Batch":[{"Disconnected":14},{"Disconnected":15},{"StripRemoved":4},)"
            R"({"Connected":{"id":20,"from":{"Strip":{"id":2,"send":{"Post":{"level_db":0.0}}}},)"
            R"("to":{"Hw":{"device":"dev","channel":0,"width":"Mono"}},"slot":null,"on":false,)"
            R"("pan":0.5,"width":0.25}}]})");
  const MixerState next = after(s, replaced);
  EXPECT_EQ(next.connections.size(), 3u);  // 10, 11 and the new route: 12 and 13 left with Vox FX
  EXPECT_NE(find_conn(next, 20), nullptr);
  // The route already plays to this exact port, so there is nothing to replace.
  EXPECT_EQ(text(delta_for(s, cmd::ReplaceOutput{ConnId{14}, out(2)})), "nothing");
  EXPECT_EQ(text(delta_for(s, cmd::ReplaceOutput{ConnId{99}, out(1)})), "nothing");
  // Moving the only route to the port it already overlaps is not "in use" by itself.
  EXPECT_EQ(
      text(delta_for(s, cmd::ReplaceOutput{ConnId{14}, out(2, Width::Stereo)})),
      R"({"Batch":[{"Disconnected":14},{"Connected":{"id":20,"from":{"Strip":{"id":2,"send":)"
      R"({"Post":{"level_db":0.0}}}},"to":{"Hw":{"device":"dev","channel":2,"width":"Stereo"}},)"
      R"("slot":null,"on":false,"pan":0.5,"width":0.25}}]})");

  // TakeOutput takes the port over from its users.
  EXPECT_EQ(text(delta_for(s, cmd::TakeOutput{from_strip(2, send::Group{}), out(0)})),
            R"({"Batch":[{"Disconnected":15},{"StripRemoved":4},{"Connected":{"id":20,"from":)"
            R"({"Strip":{"id":2,"send":"Group"}},"to":{"Hw":{"device":"dev","channel":0,"width":)"
            R"("Mono"}},"slot":null,"on":true,"pan":0.0,"width":1.0}}]})");
  // Channel 9 has no user, so the answer is a single Connected delta and not a batch of one.
  EXPECT_EQ(text(delta_for(s, cmd::TakeOutput{from_strip(3), out(9)})),
            R"({"Connected":{"id":20,"from":{"Strip":{"id":3,"send":{"Post":{"level_db":0.0}}}},)"
            R"("to":{"Hw":{"device":"dev","channel":9,"width":"Mono"}},"slot":null,"on":true,)"
            R"("pan":0.0,"width":1.0}})");
  EXPECT_EQ(text(delta_for(s, cmd::TakeOutput{hw(7), into(1)})), "refused: already connected");
  EXPECT_EQ(text(delta_for(s, cmd::TakeOutput{from_strip(1), into(3)})),
            "refused: already connected");
  // Route 14 already joins these two ends. It is switched off here, yet it still counts as
  // connected.
  EXPECT_EQ(text(delta_for(s, cmd::TakeOutput{from_strip(2), out(2)})),
            "refused: already connected");
  // Taking an output over does not get round the loop check.
  EXPECT_EQ(text(delta_for(s, cmd::TakeOutput{from_strip(3), into(1)})),
            "refused: that would make a feedback loop: Vox already feeds Bus");
}

TEST(CheckRoutingTest, DisconnectAndSetConnection) {
  MixerState s = console();
  s.connections.push_back(route(15, 2, 1));  // Gtr into Vox, no slot
  // Route 12 is all that feeds Vox FX. Cutting it would leave a send strip with no input, so the
  // user is sent to remove the strip itself.
  EXPECT_EQ(text(delta_for(s, cmd::Disconnect{ConnId{12}})),
            "refused: that is a send strip's feed: remove the send strip instead");
  EXPECT_EQ(text(delta_for(s, cmd::Disconnect{ConnId{11}})), R"({"Disconnected":11})");
  EXPECT_EQ(text(delta_for(s, cmd::Disconnect{ConnId{99}})), "nothing");

  // The lambda holds `s` by reference, so changes made to the console further down, such as the
  // solo, count in later calls.
  const auto set = [&](Connection c) {
    return text(delta_for(s, cmd::SetConnection{std::move(c)}));
  };
  // The id alone picks the route. The answer keeps Vox into Bus whatever strips are given here,
  // takes `on` as given, and limits the numbers: level 20 becomes 10 and pan 3 becomes 1.
  Connection given = route(11, 2, 2, send::Post{20.0f});  // another source and destination
  given.pan = 3.0f;
  given.on = false;
  EXPECT_EQ(set(given),
            R"({"Connected":{"id":11,"from":{"Strip":{"id":1,"send":{"Post":{"level_db":10.0}}}},)"
            R"("to":{"Strip":3},"slot":null,"on":false,"pan":1.0,"width":1.0}})");
  EXPECT_EQ(set(route(99, 1, 3)), "nothing");
  // Values out of range are pulled to the limit, but NaN has no nearest limit and is refused.
  // Infinity is refused for the width in the same way.
  EXPECT_EQ(set(route(11, 1, 3, send::Pre{tap::Input{}, NAN})), "refused: level is not a number");
  given = route(11, 1, 3);
  given.width = INFINITY;
  EXPECT_EQ(set(given), "refused: width is not a number");
  // The width goes back to a valid number first, so that the next refusal can come from the pan
  // alone.
  given.width = 1.0f;
  given.pan = NAN;
  EXPECT_EQ(set(given), "refused: pan is not a number");

  // A group send is centred; a send strip's feed stays at unity and takes no slot.
  given = route(11, 1, 3, send::Group{});
  given.pan = -0.5f;
  EXPECT_EQ(set(given), R"({"Connected":{"id":11,"from":{"Strip":{"id":1,"send":"Group"}},)"
                        R"("to":{"Strip":3},"slot":null,"on":true,"pan":0.0,"width":1.0}})");
  given = route(12, 1, 4, send::Post{-6.0f});
  given.slot = InputSlot::Primary;
  EXPECT_EQ(set(given), R"({"Connected":{"id":12,"from":{"Strip":{"id":1,"send":{"Post":)"
                        R"({"level_db":0.0}}}},"to":{"Strip":4},"slot":null,"on":true,"pan":0.0,)"
                        R"("width":1.0}})");
  // Taking a slot another route holds frees it there.
  given = route(15, 2, 1);
  // Route 10 holds Primary. The batch first gives it back with `slot` null and otherwise
  // unchanged, then puts route 15 into the slot, so a slot never holds two routes.
  given.slot = InputSlot::Primary;
  EXPECT_EQ(set(given),
            R"({"Batch":[{"Connected":{"id":10,"from":{"Hw":{"device":"dev","channel":0,"width":)"
            R"("Mono"}},"to":{"Strip":1},"slot":null,"on":true,"pan":0.0,"width":1.0}},)"
            R"({"Connected":{"id":15,"from":{"Strip":{"id":2,"send":{"Post":{"level_db":0.0}}}},)"
            R"("to":{"Strip":1},"slot":"Primary","on":true,"pan":0.0,"width":1.0}}]})");
  // A port route keeps its port source: a strip source would skip the loop guards.
  given = route(10, 3, 1);
  given.slot = InputSlot::Primary;
  EXPECT_EQ(set(given),
            R"({"Connected":{"id":10,"from":{"Hw":{"device":"dev","channel":0,"width":"Mono"}},)"
            R"("to":{"Strip":1},"slot":"Primary","on":true,"pan":0.0,"width":1.0}})");
  // A solo source is not passed over as a strip source is: it goes through the bus check and then
  // the solo loop guard.
  given.from = source::Solo{5};
  EXPECT_EQ(set(given), "refused: no such solo bus");
  given.from = source::Solo{0};
  // Vox feeds Bus, so with Bus soloed, a Solo feed into Vox would come back round to the Solo bus.
  s.solos = {StripId{3}};
  EXPECT_EQ(set(given), "refused: a soloed strip would hear the Solo bus: clear solos first");
}

TEST(CheckRoutingTest, TrimsAndGainModes) {
  const MixerState s = console();
  // Gives the changed strip of a command that must succeed. On a refusal or "nothing" it records a
  // failure and returns an empty strip, so the rest of the test still runs. A delta of another
  // kind makes `std::get` throw.
  const auto strip_after = [&](const Command& c) -> Strip {
    const Outcome o = delta_for(s, c);
    if (!o.has_delta()) {
      ADD_FAILURE() << text(o);
      return {};
    }
    return std::get<delta::Strip>(o.delta()).strip;
  };
  // 30 dB is cut to the limit of 24 dB, not refused.
  EXPECT_EQ(strip_after(cmd::SetTrim{StripId{1}, InputSlot::Primary, 30.0f}).trim_db, 24.0f);
  const Strip second = strip_after(cmd::SetTrim{StripId{1}, InputSlot::Secondary, -6.0f});
  // The two slots have separate trims: setting the secondary one must leave the primary at 0.
  EXPECT_EQ(second.secondary_trim_db, -6.0f);
  EXPECT_EQ(second.trim_db, 0.0f);
  EXPECT_EQ(text(delta_for(s, cmd::SetTrim{StripId{1}, InputSlot::Primary, NAN})),
            "refused: trim is not a number");
  // The trim is already 0 dB, so no delta goes out for it.
  EXPECT_EQ(text(delta_for(s, cmd::SetTrim{StripId{1}, InputSlot::Primary, 0.0f})), "nothing");
  EXPECT_EQ(text(delta_for(s, cmd::SetTrim{StripId{9}, InputSlot::Primary, 3.0f})), "nothing");

  EXPECT_EQ(strip_after(cmd::SetGainMode{StripId{1}, GainMode::Follow}).gain_mode,
            GainMode::Follow);
  EXPECT_EQ(text(delta_for(s, cmd::SetGainMode{StripId{4}, GainMode::Tracking})),
            "refused: A send strip follows its channel");
  EXPECT_EQ(text(delta_for(s, cmd::SetGainMode{StripId{5}, GainMode::Follow})),
            "refused: A control strip has no input");
  // Off is the one mode tried on a send strip that draws no refusal; it gives "nothing".
  EXPECT_EQ(text(delta_for(s, cmd::SetGainMode{StripId{4}, GainMode::Off})), "nothing");
  EXPECT_EQ(text(delta_for(s, cmd::SetGainMode{StripId{9}, GainMode::Follow})), "nothing");
}

TEST(CheckRoutingTest, SharedChecks) {
  // The start plus the count may reach 4294967294 but not pass it: 4294967284 + 10 lands on it
  // exactly, and one higher is refused.
  EXPECT_EQ(conn_ids(4294967284u, 10).value(), ConnId{4294967284u});
  EXPECT_EQ(conn_ids(4294967285u, 10).error(), "no more connection ids in this session");
  // The count has 64 bits for a reason. Cut to 32 bits, 2^32 would turn into 0 and the check would
  // pass.
  EXPECT_EQ(conn_ids(0, 1ull << 32).error(), "no more connection ids in this session");

  MixerState s = console();
  // 65535 is the last value a 16-bit channel can hold. The right side of this stereo pair would
  // wrap round to channel 0, so just the left one may come back.
  s.connections.push_back(from_port(15, port("dev", 65535, Width::Stereo), 2));
  s.connections.back().slot = InputSlot::Secondary;
  EXPECT_EQ(json(slot_ports(s.connections, StripId{1}, InputSlot::Primary)),
            R"([{"device":"dev","channel":0,"width":"Mono"}])");
  // The pair's second channel would be past the last one.
  EXPECT_EQ(json(slot_ports(s.connections, StripId{2}, InputSlot::Secondary)),
            R"([{"device":"dev","channel":65535,"width":"Mono"}])");
  // Bus is fed by a strip, so no hardware port stands behind its slot and the list is empty.
  EXPECT_TRUE(slot_ports(s.connections, StripId{3}, InputSlot::Primary).empty());

  // Strip 9 does not exist, and the text then says "That strip" in place of a name.
  EXPECT_EQ(loop_why(s.strips, StripId{9}, StripId{3}),
            "that would make a feedback loop: Bus already feeds That strip");
  EXPECT_TRUE(sends_into(s, StripId{1}, StripId{4}));
  // Vox has no route of its own into Gtr. The new one starts at its send strip Vox FX, and that is
  // enough for `sends_into`.
  s.connections.push_back(route(16, 4, 2));
  EXPECT_TRUE(sends_into(s, StripId{1}, StripId{2}));  // through its send strip
  EXPECT_FALSE(sends_into(s, StripId{3}, StripId{2}));
}

}  // namespace check_routing_test
}  // namespace proto
