/*
 * Checks what a freshly made strip holds and how the strip commands answer to a given mixer state.
 * new_strip, added_strip and new_control are first compared with fixed values; later tests build
 * their expected strips with the same functions, so a changed default shows up in the first test
 * and not in the command tests. Table rows ask delta_for, which only decides, and compare the
 * outcome's text: a refusal, "nothing" or the delta as JSON. Where the state after a command
 * matters, run_command applies the outcome to a local state that the test then reads.
 */
#include "src/proto/check/check_strip.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;
namespace sp = strip_dsp::params;

// One row of a command table: `what` is printed when the row fails, and `want` is the whole text
// of the outcome, so a refusal has to match word for word.
struct Case {
  std::string what;
  Command command;
  std::string want;
};

// Each row is checked against the same unchanged state, so rows don't influence each other and can
// be added or reordered freely. A failing row doesn't stop the ones after it.
void expect_cases(const MixerState& s, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(text(delta_for(s, c.command)), c.want) << c.what;
}

TEST(NewStripTest, DefaultsFollowTheTable) {
  MixerState st;
  // An id far from the number of strips shows that the two are independent: the id comes from
  // next_id, while the 1 in "Ch 1" comes from counting strips.
  st.next_id = 17;
  const Strip s = new_strip(st, Width::Stereo);
  EXPECT_EQ(s.id, StripId{17});
  EXPECT_EQ(s.name, "Ch 1");
  EXPECT_EQ(s.width, Width::Stereo);
  EXPECT_EQ(s.fader_db, 0.0f);
  EXPECT_EQ(s.trim_db, 0.0f);
  EXPECT_EQ(s.secondary_trim_db, 0.0f);
  EXPECT_EQ(s.pan, 0.0f);
  EXPECT_EQ(s.stereo_width, 1.0f);
  EXPECT_FALSE(s.mute);
  EXPECT_FALSE(s.invert);
  EXPECT_FALSE(s.own_process);
  EXPECT_EQ(s.takes, SendKind::Group);  // "off": takes no send of its own kind
  EXPECT_EQ(s.slot_mode, SlotMode::Follow);
  EXPECT_EQ(s.gain_mode, GainMode::Off);
  EXPECT_EQ(s.delay, InputDelay{delay::Ms{0.0f}});
  EXPECT_TRUE(std::holds_alternative<late::Off>(s.late));
  EXPECT_TRUE(s.inserts.empty());
  EXPECT_TRUE(s.groups.empty());
  EXPECT_EQ(s.solo_to, std::vector<std::uint8_t>{0});
  EXPECT_EQ(s.order, (sp::Order{sp::Stage::Gate, sp::Stage::Eq, sp::Stage::Comp, sp::Stage::DeEsser,
                                sp::Stage::Sat, sp::Stage::Inserts, sp::Stage::Fader}));
  EXPECT_EQ(s.send_tap, Tap{tap::PreFader{}});
  // A single set field fails this line without telling which one. send_of, edits and group deserve
  // care: they mark send strips, editors and control strips, which the numbering and the move
  // checks below don't treat as channels.
  EXPECT_FALSE(s.color || s.icon || s.plugin_block || s.key || s.comp_key || s.send_of ||
               s.automix || s.template_ || s.edits || s.group);

  const sp::Eq& eq = s.section.eq;
  EXPECT_FALSE(eq.on);
  // The three arrays are read by the same index, so a band moved in one of them has to be moved in
  // the others too.
  const std::array<sp::BandKind, 9> kinds{
      sp::BandKind::LowShelf, sp::BandKind::Bell, sp::BandKind::Bell,
      sp::BandKind::Bell,     sp::BandKind::Bell, sp::BandKind::Bell,
      sp::BandKind::Bell,     sp::BandKind::Bell, sp::BandKind::HighShelf};
  const std::array<double, 9> hz{120, 205, 350, 600, 1000, 1700, 2900, 5000, 8500};
  const std::array<double, 9> q{0.7, 1, 1, 1, 1, 1, 1, 1, 0.7};
  for (std::size_t b = 0; b < 9; ++b) {
    const sp::Band& band = eq.bands[b];
    EXPECT_FALSE(band.on) << b;
    EXPECT_EQ(band.kind, kinds[b]) << b;
    EXPECT_EQ(band.hz, hz[b]) << b;
    EXPECT_EQ(band.q, q[b]) << b;
    EXPECT_EQ(band.gain_db, 0.0) << b;
    const sp::Dynamic& d = band.dynamic;
    EXPECT_FALSE(d.on);
    EXPECT_EQ(d.threshold_db, -20.0);
    EXPECT_EQ(d.ratio, 2.0);
    EXPECT_EQ(d.attack_ms, 5.0);
    EXPECT_EQ(d.release_ms, 100.0);
    EXPECT_EQ(d.range_db, 6.0);
    EXPECT_EQ(d.direction, sp::Direction::CutWhenLoud);
  }
  EXPECT_EQ(eq.low_cut, (sp::Cut{false, 100.0, sp::CutKind::Butterworth, 24}));
  EXPECT_EQ(eq.high_cut, (sp::Cut{false, 10000.0, sp::CutKind::Butterworth, 12}));
  EXPECT_FALSE(eq.shaping.on);
  EXPECT_EQ(eq.shaping.gain_db, (std::array<double, 5>{0, 0, 0, 0, 0}));
  EXPECT_EQ(eq.shaping.hz, (std::array<double, 4>{62, 250, 1000, 4000}));
  EXPECT_EQ(eq.shaping.slope, (std::array<std::uint8_t, 4>{12, 12, 12, 12}));
  EXPECT_EQ(eq.atmos, (sp::Atmos{false, 30.0, 100.0}));
  EXPECT_EQ(eq.mix, 1.0);
  EXPECT_EQ(eq.gain_db, 0.0);
  EXPECT_FALSE(eq.listen);

  const sp::Comp& comp = s.section.comp;
  EXPECT_FALSE(comp.on);
  EXPECT_EQ(comp.threshold_db, -18.0);
  EXPECT_EQ(comp.ratio, 3.0);
  EXPECT_EQ(comp.knee_db, 6.0);
  EXPECT_EQ(comp.attack_ms, 10.0);
  EXPECT_EQ(comp.release_ms, 150.0);
  EXPECT_FALSE(comp.auto_release);
  EXPECT_EQ(comp.detector, sp::Detector::Peak);
  EXPECT_EQ(comp.link, 1.0);
  EXPECT_EQ(comp.mix, 1.0);
  EXPECT_EQ(comp.gain_db, 0.0);
  EXPECT_FALSE(comp.key_low_cut || comp.key_high_cut || comp.listen);

  const sp::Gate& gate = s.section.gate;
  EXPECT_FALSE(gate.on);
  EXPECT_EQ(gate.mode, sp::GateMode::Gate);
  EXPECT_EQ(gate.threshold_db, -35.0);
  EXPECT_EQ(gate.range_db, -40.0);
  EXPECT_EQ(gate.ratio, 2.0);
  EXPECT_EQ(gate.attack_ms, 0.2);
  EXPECT_EQ(gate.hold_ms, 40.0);
  EXPECT_EQ(gate.release_ms, 150.0);
  EXPECT_EQ(gate.hysteresis_db, 6.0);
  // The gate's key starts with a high cut at 4000 and no low cut, unlike the compressor's key
  // above, where both cuts start unset.
  EXPECT_FALSE(gate.key_low_cut);
  EXPECT_EQ(gate.key_high_cut, 4000.0);
  EXPECT_FALSE(gate.key_listen);
  EXPECT_EQ(gate.mix, 1.0);
  EXPECT_EQ(gate.gain_db, 0.0);

  EXPECT_EQ(s.section.deess, (sp::DeEsser{false, 50.0, 6500.0, false, 1.0, 0.0}));
  EXPECT_EQ(s.section.sat,
            (sp::Sat{false, 30.0, sp::Character::Warm, 1.0, 0.0, std::nullopt, std::nullopt}));

  // The state is the same as for `s`, and new_strip didn't advance next_id, so both strips get id
  // 17 and the name "Ch 1" and can be compared whole.
  const Strip added = added_strip(st, Width::Mono);
  EXPECT_EQ(added.fader_db, -90.0f);
  // Undoing the fader and the width and then comparing complete strips also covers fields that the
  // checks above don't name.
  Strip back = added;
  back.fader_db = 0.0f;
  back.width = Width::Stereo;
  EXPECT_EQ(back, s) << "added_strip differs from new_strip only by its fader";
}

TEST(NewStripTest, NumbersSkipTakenNamesAndCountOnlyTheirKind) {
  const auto with = [](std::vector<Strip> strips) {
    MixerState s;
    s.strips = std::move(strips);
    s.next_id = 100;
    return s;
  };
  // "Ch 3" on a send strip tests both halves of the naming rule: the strip isn't counted as a
  // channel, yet its name can't be given out again.
  Strip send = strip(5, "Ch 3");
  send.send_of = StripId{1};
  Strip editor = strip(6, "Ed");
  editor.edits = 1;
  Strip control = strip(7, "Control 1");
  control.group = Group{};
  // The 9 is out of step with the strip's position, so numbering that continued from the highest
  // name instead of counting strips would be caught.
  Strip control2 = strip(8, "Control 9");
  control2.group = Group{};

  struct Naming {
    std::string what;
    MixerState state;
    std::string channel;
    std::string control;
  };
  // The first number tried is the count of strips of that kind plus one, and it goes up until the
  // name is free. With "Ch 1" and "Ch 3" on two channels the first try is 3, which is taken, so
  // the answer is "Ch 4". "Ch 2" is passed over although it is free, since numbers below the start
  // aren't tried.
  const std::vector<Naming> cases = {
      {"empty", with({}), "Ch 1", "Control 1"},
      {"1 and 3 taken: starts at 3, which is taken", with({strip(1, "Ch 1"), strip(2, "Ch 3")}),
       "Ch 4", "Control 1"},
      {"send, editor and control strips don't count for channels",
       with({strip(1, "Ch 1"), send, editor, control}), "Ch 2", "Control 2"},
      {"a name taken by a send strip still blocks", with({strip(1, "X"), strip(2, "Y"), send}),
       "Ch 4", "Control 1"},
      {"only control strips count for controls", with({strip(1, "A"), strip(2, "B"), control2}),
       "Ch 3", "Control 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(new_strip(c.state, Width::Mono).name, c.channel) << c.what;
    EXPECT_EQ(new_control(c.state, false, StripId{}).name, c.control) << c.what;
  }

  // A reset names an existing control strip by the control strips before it, and its own
  // name does not stand in the way.
  const MixerState three = with({control, strip(2, "Ch 1"), control2});
  // Resetting strip 7 counts no control strip before it and gives 1. Resetting strip 8 counts one
  // and gives 2, so its old 9 is lost. A new control strip counts both and gives 3.
  EXPECT_EQ(new_control(three, true, StripId{7}).name, "Control 1");
  EXPECT_EQ(new_control(three, true, StripId{8}).name, "Control 2");
  EXPECT_EQ(new_control(three, false, StripId{}).name, "Control 3");

  const Strip c = new_control(with({}), false, StripId{});
  EXPECT_EQ(c.width, Width::Mono);
  // A channel starts with solo_to holding 0, but a control strip starts with an empty list.
  EXPECT_TRUE(c.solo_to.empty());
  // Ends the test here when the group is unset, because the next line dereferences it.
  ASSERT_TRUE(c.group);
  EXPECT_EQ(*c.group, (Group{true, true, {}, {}}));
  EXPECT_EQ(c.fader_db, 0.0f);
}

TEST(CheckStripTest, AddArmsCheckInOrder) {
  MixerState s = fresh();
  s.next_id = 4;
  // AddStrip is expected to keep the 0 dB fader of new_strip, while AddChannel and AddStripAt
  // bring their strips in at -90 dB.
  const std::string ch1 = json(new_strip(s, Width::Mono));

  // This state breaks both limits, the strip count and the ids, so the refusal shows that the
  // count is checked first.
  MixerState full = fresh();
  full.strips.resize(2048);
  full.next_id = 4294967288u;
  MixerState no_ids = fresh();
  // 4294967288 must be refused and 4294967287, one lower, must still give a strip, so an id limit
  // that is off by one fails one of the two states.
  no_ids.next_id = 4294967288u;
  MixerState last_id = fresh();
  last_id.next_id = 4294967287u;

  // AddControlStrip stands here with and without a slot, so both forms have to pass the count and
  // id checks.
  for (const Command& add :
       std::vector<Command>{cmd::AddStrip{}, cmd::AddChannel{}, cmd::AddStripAt{Width::Mono, 0, 0},
                            cmd::AddControlStrip{}, cmd::AddControlStrip{cmd::LayerSlot{0, 0}}}) {
    const std::string name = serde::to_json(add);
    EXPECT_EQ(text(delta_for(full, add)), "refused: The console is full: 2048 strips") << name;
    EXPECT_EQ(text(delta_for(no_ids, add)), "refused: no more strip ids in this session") << name;
    EXPECT_TRUE(delta_for(last_id, add).has_delta()) << name;
  }
  // The slot is checked only after the count and the ids.
  EXPECT_EQ(text(delta_for(no_ids, cmd::AddStripAt{Width::Mono, 9, 0})),
            "refused: no more strip ids in this session");

  // Expected strips come from new_strip on the same state, so these rows pin only what the
  // commands change and not the defaults.
  const auto strip_json = [&](auto edit) {
    Strip x = new_strip(s, Width::Mono);
    edit(x);
    return json(x);
  };
  const std::string down = strip_json([](Strip& x) { x.fader_db = -90.0f; });
  const std::string stereo_down = strip_json([](Strip& x) {
    x.fader_db = -90.0f;
    x.width = Width::Stereo;
  });
  // A control strip keeps its 0 dB fader when a command adds it, whether or not a slot is given.
  const std::string control = json(new_control(s, false, StripId{}));
  // The state has one layer, so only layer 0 is accepted, with slots 0 to 15. Without a slot the
  // delta is "Strip"; with one it is "StripAt", which carries the strip and its place together.
  expect_cases(
      s, {
             {"add", cmd::AddStrip{Width::Mono}, R"({"Strip":)" + ch1 + "}"},
             {"channel", cmd::AddChannel{Width::Stereo}, R"({"Strip":)" + stereo_down + "}"},
             {"at", cmd::AddStripAt{Width::Mono, 0, 15},
              R"({"StripAt":{"strip":)" + down + R"(,"layer":0,"slot":15}})"},
             {"at slot 16", cmd::AddStripAt{Width::Mono, 0, 16}, "refused: no such layer slot"},
             {"at layer 1", cmd::AddStripAt{Width::Mono, 1, 0}, "refused: no such layer slot"},
             {"control", cmd::AddControlStrip{}, R"({"Strip":)" + control + "}"},
             {"control at", cmd::AddControlStrip{cmd::LayerSlot{0, 2}},
              R"({"StripAt":{"strip":)" + control + R"(,"layer":0,"slot":2}})"},
             {"control at no slot", cmd::AddControlStrip{cmd::LayerSlot{3, 2}},
              "refused: no such layer slot"},
         });
}

TEST(CheckStripTest, AddedStripsApplyAndNumberOn) {
  MixerState s = fresh();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run_command(s, cmd::AddChannel{}).has_delta());
  ASSERT_TRUE(run_command(s, cmd::AddStripAt{Width::Stereo, 0, 4}).has_delta());
  ASSERT_TRUE(run_command(s, cmd::AddControlStrip{cmd::LayerSlot{0, 5}}).has_delta());
  ASSERT_EQ(s.strips.size(), 5u);
  EXPECT_EQ(s.next_id, 5u);
  std::vector<std::string> names;
  for (const auto& x : s.strips) names.push_back(x.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Ch 1", "Ch 2", "Ch 3", "Ch 4", "Control 1"}));
  // Ids count up from 0 in the order of the commands: the three channels take 0 to 2, so the strip
  // in slot 4 is 3 and the control strip in slot 5 is 4. Id 0 is therefore a real strip and can't
  // stand for "none".
  EXPECT_EQ(s.layers[0].slots.at(4), StripId{3});
  EXPECT_EQ(s.layers[0].slots.at(5), StripId{4});

  // Removing an unknown strip is no error, just no change. Neither of these two checks applies its
  // outcome, so the second still finds strip 2.
  EXPECT_EQ(text(delta_for(s, cmd::RemoveStrip{StripId{9}})), "nothing");
  EXPECT_EQ(text(delta_for(s, cmd::RemoveStrip{StripId{2}})), R"({"StripRemoved":2})");
}

// Channels 1-3 of template 20 and 4-6 of no template, a send strip 7, a control strip 8 and
// a template editor 9; template 10 is listed first but has no channels.
MixerState channels() {
  MixerState s = fresh();
  for (std::uint32_t id = 1; id <= 6; ++id) {
    Strip c = strip(id);
    if (id <= 3) c.template_ = 20;
    s.strips.push_back(c);
  }
  Strip send = strip(7);
  send.send_of = StripId{1};
  Strip control = strip(8);
  control.group = Group{};
  Strip editor = strip(9);
  // The editor belongs to the template that has channels, yet the move checks must still not take
  // it for one of them.
  editor.edits = 20;
  s.strips.push_back(send);
  s.strips.push_back(control);
  s.strips.push_back(editor);
  Template t10;
  t10.id = 10;
  Template t20;
  t20.id = 20;
  s.templates = {t10, t20};
  s.next_id = 10;
  return s;
}

TEST(CheckStripTest, MoveChannelsChecksInOrder) {
  const MixerState s = channels();
  const auto move = [](std::vector<std::uint32_t> ids, std::uint32_t to) {
    cmd::MoveChannels m;
    for (auto id : ids) m.strips.push_back(StripId{id});
    m.to = StripId{to};
    return m;
  };
  // The target is checked first, then whether the list is empty, then each listed id in turn:
  // whether it is a channel and whether it shares the target's group. Strips moving down land
  // after the target, so 1 onto 3 gives 2, 3, 1. Strips moving up land before it and in console
  // order, so 6 and 5 onto 4 give 5, 6, 4. The delta lists channels 1 to 6 only, without the
  // strips 7 to 9.
  expect_cases(s,
               {
                   {"to missing, before the empty list", move({}, 99), "refused: no such channel"},
                   {"to a send strip", move({1}, 7), "refused: no such channel"},
                   {"to a control strip", move({1}, 8), "refused: no such channel"},
                   {"to an editor", move({1}, 9), "refused: no such channel"},
                   {"empty", move({}, 1), "refused: nothing selected"},
                   {"listed send strip", move({2, 7}, 1), "refused: no such channel"},
                   {"listed editor", move({9}, 4), "refused: no such channel"},
                   {"across groups", move({2, 4}, 1), "refused: one template group at a time"},
                   {"group check runs per id in order", move({4, 99}, 1),
                    "refused: one template group at a time"},
                   {"onto itself", move({2}, 2), "nothing"},
                   {"already in place", move({1, 2}, 1), "nothing"},
                   {"down past the anchor", move({1}, 3), R"({"ChannelOrder":[2,3,1,4,5,6]})"},
                   {"up before the anchor, in console order", move({6, 5}, 4),
                    R"({"ChannelOrder":[1,2,3,5,6,4]})"},
                   {"the untemplated group", move({4}, 6), R"({"ChannelOrder":[1,2,3,5,6,4]})"},
               });

  // A template that is gone counts as no template.
  MixerState gone = s;
  // Keeps template 10 and drops 20. Channels 1 to 3 still name 20, but now they share a group with
  // 4 to 6, so 1 may move past 6.
  gone.templates = {gone.templates[0]};
  EXPECT_EQ(text(delta_for(gone, move({1}, 6))), R"({"ChannelOrder":[2,3,4,5,6,1]})");
}

TEST(CheckStripTest, MovedChannelsFollowTheUserOrderWithinTheirGroup) {
  MixerState s = channels();
  // The list puts 3 ahead of 1 and 2, against the strip order. Channels 4 and 5 aren't in it and
  // follow the listed ones.
  s.channel_list = {StripId{3}, StripId{1}, StripId{2}, StripId{6}};
  ASSERT_EQ(channel_order(s), (std::vector<StripId>{StripId{3}, StripId{1}, StripId{2}, StripId{6},
                                                    StripId{4}, StripId{5}}));
  // In the user order 3 stands above 2, so it moves down and lands after it: 1, 2, 3. Judged by
  // strip order it would move up instead and give 1, 3, 2.
  const Outcome out = run_command(s, cmd::MoveChannels{{StripId{3}}, StripId{2}});
  ASSERT_TRUE(out.has_delta()) << text(out);
  EXPECT_EQ(channel_order(s), (std::vector<StripId>{StripId{1}, StripId{2}, StripId{3}, StripId{6},
                                                    StripId{4}, StripId{5}}));
  EXPECT_EQ(text(delta_for(s, cmd::MoveChannels{{StripId{3}}, StripId{3}})), "nothing");
}

}  // namespace
}  // namespace proto
