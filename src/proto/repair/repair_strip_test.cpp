/*
 * Runs the strip repair steps one at a time on small hand-built states and checks both the
 * repaired values and the returned count. The count matters as much as the values, since some
 * changes go uncounted and others count once per strip. Where a step is run a second time, it must
 * return 0, which shows that it accepts its own result. No other step has run before, so each test
 * supplies whatever its step reads, such as routes or control strips.
 */
#include <gtest/gtest.h>

#include <limits>

#include "src/proto/repair/repair_rules.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto::repair {
namespace repair_strip_test {

using namespace check_testing;
using strip_dsp::params::Stage;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A solo bus left on a control strip would itself be a repair in strip_roles, so the list is
// emptied to keep the counts about the fault under test.
Strip control(std::uint32_t id, std::array<bool, 5> stages, std::array<bool, 5> slots = {}) {
  Strip s = strip(id);
  s.group = Group{true, true, stages, slots};
  s.solo_to.clear();  // a control strip is heard through its members only
  return s;
}

// Only strips are counted: the two routes that touch strip 2, one at each end, go without adding
// to the result.
TEST(RepairStripTest, EditorCopiesGoWithTheirRoutes) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2)};
  s.strips[1].edits = 4;
  s.connections = {route(1, 1, 2), route(2, 2, 1), from_port(3, port("in", 0), 1)};
  EXPECT_EQ(drop_editor_strips(s, {}), 1u);
  ASSERT_EQ(s.strips.size(), 1u);
  ASSERT_EQ(s.connections.size(), 1u);
  EXPECT_EQ(s.connections[0].id, ConnId{3});
}

// Ids from 4294967288 up are reserved, so 4294967287 is the highest that stays. The first holder
// of a repeated id wins, which leaves the second 7 and the two reserved ids as the three dropped.
TEST(RepairStripTest, RepeatedAndReservedIdsGo) {
  MixerState s = fresh();
  s.strips = {strip(7, "a"), strip(7, "b"), strip(4294967295u), strip(4294967288u),
              strip(4294967287u)};
  EXPECT_EQ(drop_bad_strip_ids(s, {}), 3u);
  ASSERT_EQ(s.strips.size(), 2u);
  EXPECT_EQ(s.strips[0].name, "a");
  EXPECT_EQ(s.strips[1].id, StripId{4294967287u});
}

// Inserts, key and section are all cleared, yet the result is 1, because strip_roles counts
// changed strips and not changed fields.
TEST(RepairStripTest, AControlStripCarriesNoAudio) {
  MixerState s = fresh();
  Strip c = control(1, {});
  c.inserts = {InsertKind{insert::TestDelay{4}}, std::nullopt, InsertKind{insert::TestDelay{8}}};
  c.key = Key{StripId{2}};
  c.section.comp.ratio = 8.0f;
  s.strips = {c, strip(2)};
  EXPECT_EQ(strip_roles(s, {}), 1u);
  EXPECT_TRUE(s.strips[0].inserts.empty());
  EXPECT_FALSE(s.strips[0].key);
  EXPECT_EQ(s.strips[0].section, strip_dsp::params::Section{});
  EXPECT_EQ(strip_roles(s, {}), 0u);
}

// Both control strips claim the third stage, so the channel can keep only one. Swapping the ids
// shows that the id decides and not the place in the list: with a = 10 the channel names 20 first,
// and 10 still wins. The repeat and the unknown 99 go in the same single repair.
TEST(RepairStripTest, ASharedPartAnswersToTheLowerControlStrip) {
  for (const bool a_first : {true, false}) {
    MixerState s = fresh();
    const std::uint32_t a = a_first ? 10 : 20, b = a_first ? 20 : 10;
    Strip channel = strip(1);
    channel.groups = {StripId{b}, StripId{a}, StripId{a}, StripId{99}};
    s.strips = {channel, control(a, {false, false, true, false, false}),
                control(b, {false, false, true, false, false}, {true, false, false, false, false})};
    EXPECT_EQ(strip_roles(s, {}), 1u);
    EXPECT_EQ(s.strips[0].groups, std::vector<StripId>{StripId{10}}) << a_first;
  }
}

TEST(RepairStripTest, LateProcessing) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2), strip(3), strip(4), strip(5), strip(6)};
  s.strips[0].late = late::Ms{350.0f};
  s.strips[1].late = late::Ms{-1.0f};
  s.strips[2].late = late::Ms{kNaN};
  s.strips[3].late = late::Auto{};  // patched straight to an output
  // Strip 5 has no output route of its own; it is reached as the owner of strip 6. Auto is turned
  // off only by this output rule, as the time limits apply to Ms alone.
  s.strips[4].late = late::Auto{};  // its send strip reaches an output
  s.strips[5].send_of = StripId{5};
  s.connections = {to_port(1, 4, port("out", 0)), route(2, 5, 6), to_port(3, 6, port("out", 1))};
  EXPECT_EQ(late_processing(s, {}), 5u);
  EXPECT_EQ(s.strips[0].late, Late{late::Ms{200.0f}});
  for (int i = 1; i < 5; ++i) EXPECT_EQ(s.strips[i].late, Late{late::Off{}}) << i;
}

TEST(RepairStripTest, StripValues) {
  MixerState s = fresh();
  Strip a = strip(1);
  a.delay = delay::Samples{100000};
  a.trim_db = kNaN;
  a.fader_db = 20.0f;
  a.send_tap = tap::AfterInsert{9};
  a.plugin_block = 8;
  a.color = 30;                   // not counted
  a.name = std::string(70, 'x');  // not counted
  a.order[0] = Stage::Fader;      // Fader twice: the default order
  a.solo_to = {3, 0, 0};          // one bus only
  Strip b = strip(2);
  b.delay = delay::Meters{250.0f};
  // Being a send strip is what makes the next two modes wrong; on an ordinary channel this step
  // would leave both as they are.
  b.send_of = StripId{1};
  b.gain_mode = GainMode::Tracking;
  b.slot_mode = SlotMode::Secondary;
  b.send_tap = tap::AfterStage{Stage::Fader};
  b.section.comp.ratio = kNaN;
  s.strips = {a, b};
  // Strip 1 counts delay, trim, fader, tap, plugin block, order and solo list; strip 2 counts
  // delay, gain mode, slot mode, tap and section.
  EXPECT_EQ(strip_values(s, {}), 7u + 5u);
  EXPECT_EQ(s.strips[0].delay, InputDelay{delay::Samples{96000}});
  EXPECT_EQ(s.strips[0].trim_db, 0.0f);
  EXPECT_EQ(s.strips[0].fader_db, 10.0f);
  EXPECT_EQ(s.strips[0].send_tap, Tap{tap::AfterInsert{4}});
  EXPECT_FALSE(s.strips[0].plugin_block);
  EXPECT_FALSE(s.strips[0].color);
  EXPECT_EQ(s.strips[0].name.size(), 64u);
  EXPECT_EQ(s.strips[0].order, strip_dsp::params::kDefaultOrder);
  EXPECT_EQ(s.strips[0].solo_to, std::vector<std::uint8_t>{0});
  EXPECT_EQ(s.strips[1].delay, InputDelay{delay::Meters{200.0f}});
  EXPECT_EQ(s.strips[1].gain_mode, GainMode::Off);
  EXPECT_EQ(s.strips[1].slot_mode, SlotMode::Follow);
  EXPECT_EQ(s.strips[1].send_tap, Tap{tap::PreFader{}});
  // This also proves the NaN ratio is gone: a section holding one is unequal to itself and would
  // count again.
  EXPECT_EQ(strip_values(s, {}), 0u);
}

TEST(RepairStripTest, InsertsAreCappedTrimmedAndNumbered) {
  MixerState s = fresh();
  Strip a = strip(1);
  const InsertKind plug = insert::Vst3{"/p.vst3", std::nullopt, false, 0.0f, 1.0f, 0};
  // Seven entries are cut to five slots, then the two empty ones now at the end are popped,
  // leaving three. The gap between the plugins stays, so the second one keeps its slot.
  a.inserts = {plug, std::nullopt, plug, std::nullopt, std::nullopt, plug, plug};
  s.strips = {a};
  EXPECT_EQ(strip_values(s, {}), 0u);  // not counted
  const auto& ins = s.strips[0].inserts;
  ASSERT_EQ(ins.size(), 3u);
  EXPECT_NE(ins[0]->vst3()->instance, ins[2]->vst3()->instance);
  EXPECT_GE(ins[0]->vst3()->instance, 1u);
}

TEST(RepairStripTest, KeysThatWouldLoopOrNameNothingGo) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2), strip(3), control(4, {}), strip(5)};
  s.strips[0].key = Key{StripId{2}};       // 2 is fed by 1: a loop
  s.strips[0].comp_key = Key{StripId{5}};  // fine
  s.strips[2].key = Key{StripId{3}};       // itself
  s.strips[2].comp_key = Key{StripId{4}};  // a control strip
  s.strips[4].key = Key{StripId{42}};      // nothing
  s.connections = {route(1, 1, 2)};
  // Each key is judged alone: strip 1 loses one and keeps the other, strip 3 loses both and strip
  // 5 its only one.
  EXPECT_EQ(side_chain_keys(s, {}), 4u);
  EXPECT_FALSE(s.strips[0].key);
  EXPECT_EQ(s.strips[0].comp_key, Key{StripId{5}});
}

TEST(RepairStripTest, TemplateReferences) {
  MixerState s = fresh();
  s.templates.push_back(Template{3, "T", {}, {}, {}});
  s.strips = {strip(1), strip(2), strip(3)};
  s.strips[0].template_ = 3;
  s.strips[1].template_ = 4;
  // Template 3 exists, but a send strip may refer to no template at all.
  s.strips[2].template_ = 3;
  s.strips[2].send_of = StripId{1};
  EXPECT_EQ(template_refs(s, {}), 2u);
  EXPECT_EQ(s.strips[0].template_, 3u);
}

TEST(RepairStripTest, SendStrips) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2), strip(3), strip(4)};
  s.strips[0].width = Width::Stereo;
  s.strips[1].send_of = StripId{1};  // valid, at -6 dB with its fader first
  s.strips[1].fader_db = -6.0f;
  // The wrong level and the wrong order are mended together and count as one repair.
  s.strips[1].order = {Stage::Fader,   Stage::Gate, Stage::Eq,     Stage::Comp,
                       Stage::DeEsser, Stage::Sat,  Stage::Inserts};
  s.strips[2].send_of = StripId{1};  // fed twice: a channel
  s.strips[3].send_of = StripId{4};  // its own owner
  // A Group send has no level to compare, so it is replaced by Post at 0 dB. Strip 3 fails
  // although its owner feeds it, because the owner must be the only feed.
  s.connections = {route(1, 1, 2, send::Group{}), route(2, 1, 3), route(3, 4, 3)};
  s.connections[0].on = false;
  // Validity 2, unity 1, width 1, the feed's send 1 and its switch 1.
  EXPECT_EQ(send_strips(s, {}), 6u);
  EXPECT_FALSE(s.strips[2].send_of);
  EXPECT_FALSE(s.strips[3].send_of);
  const Strip& send = s.strips[1];
  EXPECT_EQ(send.fader_db, 0.0f);
  EXPECT_EQ(send.order.back(), Stage::Fader);
  EXPECT_EQ(send.width, Width::Stereo);
  EXPECT_EQ(std::get<source::Strip>(s.connections[0].from).send, Send{send::Post{0.0f}});
  EXPECT_TRUE(s.connections[0].on);
  EXPECT_EQ(send_strips(s, {}), 0u);
}

// A send strip whose owner is itself a send strip in the file becomes a channel, whatever
// the order of the two and whether the owner stays a send strip.
TEST(RepairStripTest, ASendOfASendStripIsAChannelInEitherOrder) {
  for (const bool owner_first : {true, false}) {
    MixerState s = fresh();
    Strip a = strip(2), send = strip(3);
    a.send_of = StripId{1};  // fed twice: a channel
    send.send_of = StripId{2};
    s.strips = {strip(1)};
    if (owner_first)
      s.strips.insert(s.strips.end(), {a, send});
    else
      s.strips.insert(s.strips.end(), {send, a});
    // No strip 4 exists, but feeds are counted from the routes alone, so strip 2 still has two.
    s.connections = {route(1, 1, 2), route(2, 4, 2), route(3, 2, 3)};
    // With the owner first, strip 2 has already lost its send_of when strip 3 is judged. Strip 3
    // is still refused, because the step noted the given send strips beforehand.
    EXPECT_EQ(send_strips(s, {}), 2u) << owner_first;
    for (const auto& x : s.strips) EXPECT_FALSE(x.send_of) << x.id.value << " " << owner_first;
  }
}

}  // namespace repair_strip_test
}  // namespace proto::repair
