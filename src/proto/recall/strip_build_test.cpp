/*
 * Checks the files built from a densely wired console, then what copying, resetting and making a
 * template do to such files. `wired()` is the shared fixture: its strips and routes are picked so
 * that each rule for gathering connections has a case that would show a mistake. The reset test
 * builds its own strips, since it is about inserts and names rather than routes. Expected lists
 * are compared whole, so order counts as well as content.
 */
#include "src/proto/recall/strip_build.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

// `instance` tells two copies of one plug-in apart; the reset test uses it to see that the same
// copy is kept.
insert::Vst3 vst(std::string path, std::uint32_t instance = 0) {
  insert::Vst3 v;
  v.path = std::move(path);
  v.instance = instance;
  return v;
}

StateBlob blob(std::string text) {
  StateBlob b;
  b.component = BlobStream::of_text(std::move(text));
  return b;
}

// Strip 1 with every kind of connection: a hardware input and one from strip 4, outputs to
// strip 2, a port and strip 7 (a send strip of strip 2); send strip 5 fed twice and sending to
// strip 3; send strip 6 without a feed. Its compressor keys from strip 2, and it is in group 8.
MixerState wired() {
  MixerState s = fresh();
  Strip one = strip(1, "Lead");
  // Listen switches are turned on in several sections, and on send strip 5 as well, so the file
  // has something to clear in both places.
  one.section.eq.listen = 3;
  one.section.comp.listen = true;
  one.section.gate.key_listen = true;
  one.section.deess.listen = true;
  one.comp_key = Key{StripId{2}, false};
  one.groups = {StripId{8}};
  one.inserts = {InsertKind{vst("a.vst3")}, std::nullopt, InsertKind{vst("b.vst3")}};
  Strip five = strip(5, "Fx");
  five.send_of = StripId{1};
  five.section.deess.listen = true;
  Strip six = strip(6);
  six.send_of = StripId{1};
  Strip seven = strip(7);
  seven.send_of = StripId{2};
  s.strips = {one, strip(2, "Bus"), strip(3, "Verb"), strip(4, "Kick"), five,
              six, seven,           strip(8, "VCA")};
  // The arguments of `route` are the connection's id, its source strip and its destination strip.
  // Routes 5 and 6 are the double feed, and 8 goes to a send strip that belongs to strip 2.
  s.connections = {from_port(1, port("in", 0), 1),
                   route(2, 4, 1),
                   route(3, 1, 2),
                   to_port(4, 1, port("out", 1)),
                   route(5, 1, 5),
                   route(6, 1, 5),
                   route(7, 5, 3),
                   route(8, 1, 7)};
  return s;
}

TEST(StripFileBuild, GathersConnectionsSendStripsAndNames) {
  const MixerState s = wired();
  // Offers four settings, of which one applies. Slot 0 holds the named plug-in; slot 1 is empty,
  // slot 2 holds a different plug-in, and slot 9 lies past the three inserts.
  const auto file = strip_file(s, StripId{1}, [](StripId id) {
    SlotStates out;
    if (id != StripId{1}) return out;
    out.emplace_back(0, InsertKind{vst("a.vst3")}, blob("kept"));
    out.emplace_back(1, InsertKind{vst("a.vst3")}, blob("empty slot"));
    out.emplace_back(2, InsertKind{vst("other.vst3")}, blob("another plug-in"));
    out.emplace_back(9, InsertKind{vst("a.vst3")}, blob("past the list"));
    return out;
  });
  ASSERT_TRUE(file);
  EXPECT_FALSE(any_listen(file->strip));
  EXPECT_TRUE(any_listen(s.strips[0]));  // the console's strip is untouched
  EXPECT_EQ(file->inputs, (Connections{from_port(1, port("in", 0), 1), route(2, 4, 1)}));
  // Into its own send strip never counts as an output; into another strip's send strip does.
  EXPECT_EQ(file->outputs,
            (Connections{route(3, 1, 2), to_port(4, 1, port("out", 1)), route(8, 1, 7)}));
  ASSERT_EQ(file->send_strips.size(), 1u);  // strip 6 has no feed
  EXPECT_EQ(file->send_strips[0].feed, route(5, 1, 5));
  EXPECT_EQ(file->send_strips[0].outputs, Connections{route(7, 5, 3)});
  EXPECT_FALSE(any_listen(file->send_strips[0].strip));
  // Strip 2 is key and destination at once: listed once; ids ascending whatever the order.
  EXPECT_EQ(file->names, (StripNames{{StripId{2}, "Bus"},
                                     {StripId{3}, "Verb"},
                                     {StripId{4}, "Kick"},
                                     {StripId{7}, "S7"},
                                     {StripId{8}, "VCA"}}));
  ASSERT_EQ(file->states.size(), 1u);
  EXPECT_EQ(std::get<2>(file->states[0]), blob("kept"));

  EXPECT_FALSE(strip_file(s, StripId{99}, no_states));
  // Strip 1 is a member of group 8, but that link is stored on strip 1, so strip 8's own file
  // names nobody.
  const auto bare = strip_file(s, StripId{8}, no_states);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->inputs.empty() && bare->outputs.empty() && bare->names.empty() &&
              bare->send_strips.empty());
}

TEST(StripFileBuild, CopyKeepsStripRoutesAndTheTargetsPorts) {
  MixerState s = wired();
  // Gives the target two ports of its own. They must appear after the kept strip routes and in
  // place of the source's port route, number 4.
  s.connections.push_back(to_port(20, 2, port("out", 4)));
  s.connections.push_back(to_port(21, 2, port("out", 5)));
  StripFile file = *strip_file(s, StripId{1}, no_states);
  // A port on the send strip, next to its route to strip 3: the copy must lose the first and keep
  // the second.
  file.send_strips[0].outputs.push_back(to_port(30, 5, port("out", 9)));
  const StripFile copy = copy_file(s.connections, file, StripId{2});
  EXPECT_EQ(copy.outputs,
            (Connections{route(3, 1, 2), route(8, 1, 7), to_port(20, 2, port("out", 4)),
                         to_port(21, 2, port("out", 5))}));
  ASSERT_EQ(copy.send_strips.size(), 1u);
  EXPECT_EQ(copy.send_strips[0].outputs, Connections{route(7, 5, 3)});

  // A send strip that only played to ports has nothing left to carry.
  file.send_strips[0].outputs = {to_port(30, 5, port("out", 9))};
  EXPECT_TRUE(copy_file(s.connections, file, StripId{2}).send_strips.empty());
}

TEST(StripFileBuild, ResetGivesAFreshStripWithItsPluginsAtUnity) {
  MixerState s = fresh();
  Strip third = strip(3, "Vox");
  // Every setting that a reset puts back is moved off its default here, while the path and
  // instance must come through unchanged.
  insert::Vst3 loud = vst("a.vst3", 2);
  loud.gain_db = 6.0f;
  loud.mix = 0.5f;
  loud.off = true;
  third.inserts = {InsertKind{loud}, InsertKind{vst("b.vst3")}, InsertKind{insert::TestDelay{64}},
                   std::nullopt};
  third.fader_db = 3.0f;
  third.name = "Vox";
  Strip control = strip(4, "My VCA");
  control.group = Group{};
  control.inserts = {InsertKind{vst("c.vst3")}};
  s.strips = {strip(1), strip(2), third, control};
  s.next_id = 5;

  const auto file = reset_file(s, StripId{3}, {false, false, false, false, false});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->strip.id, StripId{3});
  // The strip is third among the channels, hence "Ch 3" in place of "Vox".
  EXPECT_EQ(file->strip.name, "Ch 3");
  EXPECT_EQ(file->strip.fader_db, -90.0f);
  insert::Vst3 unity = vst("a.vst3", 2);
  ASSERT_EQ(file->strip.inserts.size(), 4u);
  EXPECT_EQ(file->strip.inserts[0], InsertKind{unity});
  EXPECT_EQ(file->strip.inserts[2], InsertKind{insert::TestDelay{64}});
  // The two plug-ins get an entry each; the test delay and the empty slot get none.
  ASSERT_EQ(file->states.size(), 2u);  // no entry for the test delay
  EXPECT_EQ(file->states[0], SlotState(0, InsertKind{unity}, StateBlob{}));
  EXPECT_EQ(std::get<0>(file->states[1]), 1);
  EXPECT_TRUE(file->inputs.empty() && file->outputs.empty() && file->send_strips.empty());

  // Clearing slot 1 empties it in place, so later inserts don't move up, and its settings entry
  // goes with it.
  const auto cleared = reset_file(s, StripId{3}, {false, true, false, false, false});
  EXPECT_FALSE(cleared->strip.inserts[1]);
  EXPECT_EQ(cleared->states.size(), 1u);

  // All five slots are flagged, yet what matters for a control strip is that it stays a control
  // with its own id and has no plug-in settings.
  const auto reset_control = reset_file(s, StripId{4}, {true, true, true, true, true});
  ASSERT_TRUE(reset_control);
  EXPECT_TRUE(reset_control->strip.group);
  EXPECT_EQ(reset_control->strip.id, StripId{4});
  EXPECT_TRUE(reset_control->states.empty());
  EXPECT_FALSE(reset_file(s, StripId{9}, {}));
}

TEST(StripFileBuild, MakeTemplateSaysWhetherItChangedAnything) {
  StripFile plain;
  plain.strip = strip(1);
  // Negative zero compares equal to zero, so centring this pan must not count as a change.
  plain.strip.pan = -0.0f;
  // Plug-in settings belong in a template, so having them is no change either.
  plain.states.emplace_back(0, InsertKind{vst("a.vst3")}, blob("x"));
  StripFile same = plain;
  EXPECT_FALSE(make_template(same));
  EXPECT_EQ(same, plain);

  // The opposite case: a file with routes, a send strip, names and a key, all of which tie it to
  // one console and have to go.
  StripFile tied = *strip_file(wired(), StripId{1}, no_states);
  tied.strip.pan = 0.3f;
  tied.strip.edits = 4;
  EXPECT_TRUE(make_template(tied));
  EXPECT_TRUE(tied.inputs.empty() && tied.outputs.empty() && tied.names.empty() &&
              tied.send_strips.empty());
  // The key goes because it points at another strip, and the edit count is cleared with it.
  EXPECT_FALSE(tied.strip.comp_key || tied.strip.edits);
  EXPECT_EQ(tied.strip.pan, 0.0f);
  EXPECT_EQ(tied.strip.groups, std::vector<StripId>{StripId{8}});  // memberships stay
}

}  // namespace
}  // namespace proto
