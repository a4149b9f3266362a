// The executor, setting on/off targets, and momentary holds with their releases, on the fake
// link with the manual UI clock; the engine's side is the model's own checks and deltas.
#include <gtest/gtest.h>

#include "src/ui/soft/soft_testing.hpp"

namespace ui::soft {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace t = proto::target;
namespace cmd = proto::cmd;
using proto::StripId;
using S = settings::Settings;

// Keeps overwriting the result, so with several SetTempo commands the last one's bpm is returned.
// Commands of other kinds are skipped, and nullopt means no tempo was sent at all.
std::optional<float> tempo_sent(const std::vector<proto::Command>& sent) {
  std::optional<float> out;
  for (const auto& c : sent)
    if (const auto* x = std::get_if<cmd::SetTempo>(&c)) out = x->bpm;
  return out;
}

// The tempo is 60 divided by the gap in seconds: 500 ms gives 120 and 400 ms gives 150. A 1900 ms
// gap gives 31.58, expected as 31.6, so the value is rounded to one decimal before the exact
// comparison. A 150 ms gap would give 400 and is held at 300. Two taps, or gaps of 3 s, send
// nothing.
TEST(Act, TapTempo) {
  struct Case {
    int taps;
    task::Duration gap;
    std::optional<float> want;
  } cases[] = {
      {3, 500ms, 120.0f},    {2, 500ms, std::nullopt}, {6, 400ms, 150.0f},
      {4, 3s, std::nullopt}, {3, 1900ms, 31.6f},       {3, 150ms, 300.0f},
  };
  for (const auto& c : cases) {
    Desk d;
    d.advance(10s);  // past any earlier case's taps
    for (int i = 0; i < c.taps; ++i) {
      // The clock moves only between taps, so three taps at 500 ms span 1 s, not 1.5 s.
      if (i) d.advance(c.gap);
      d.act_on(t::Tap{});
    }
    EXPECT_EQ(tempo_sent(d.sent()), c.want) << c.taps << " taps";
  }
  Desk d;
  d.advance(10s);
  for (int i = 0; i < 3; ++i) {
    d.advance(500ms);
    d.act_on(t::Tap{});
  }
  (void)d.sent();
  // The three taps before this are enough for a tempo, and what they sent has been taken out
  // already. A fourth tap that still counted them would therefore show up as a new SetTempo.
  d.advance(2500ms);
  d.act_on(t::Tap{});
  EXPECT_EQ(tempo_sent(d.sent()), std::nullopt) << "a 2.5 s gap starts over";
}

// With eight faders each layer counts as two positions, layer * 2 plus one for Last8. Next from
// layer 0, Last8 goes from position 1 to 2, which is layer 1, First8. Layer{3} is position 3, so
// layer 1, Last8. Steps past either end stay where they are.
TEST(Act, LayersWithHalves) {
  using proto::layer_to::Layer;
  using proto::layer_to::Next;
  using proto::layer_to::Prev;
  struct Case {
    proto::LayerTo to;
    std::uint16_t layer;
    settings::Strips half;
    std::uint16_t want_layer;
    settings::Strips want_half;
  } cases[] = {
      {Next{}, 0, settings::Strips::Last8, 1, settings::Strips::First8},
      {Next{}, 1, settings::Strips::Last8, 1, settings::Strips::Last8},
      {Prev{}, 0, settings::Strips::First8, 0, settings::Strips::First8},
      {Layer{3}, 0, settings::Strips::First8, 1, settings::Strips::Last8},
  };
  for (const auto& c : cases) {
    Desk d;
    d.settings.field<&S::eight_faders>().set(true);
    d.settings.set_layer(c.layer);
    d.settings.set_half(c.half);
    // A spill is up before each press, so the check below shows that it ends even in the two cases
    // where the position cannot move.
    d.modes.spill.set(StripId{6});
    d.act_on(t::Layer{c.to, true});
    EXPECT_EQ(d.settings.field<&S::layer>().peek(), c.want_layer);
    EXPECT_EQ(d.settings.field<&S::half>().peek(), c.want_half);
    EXPECT_FALSE(d.modes.spill.peek());
  }
  Desk d;
  d.modes.linked.set(false);
  d.modes.spill.set(StripId{6});
  d.act_on(t::Layer{Next{}, true});
  EXPECT_EQ(d.modes.layer_to.peek(), std::optional<proto::LayerTo>(Next{}));
  EXPECT_EQ(d.settings.field<&S::layer>().peek(), 0);
  EXPECT_TRUE(d.modes.spill.peek()) << "unlinked, only the surfaces' layer moves";
}

// A press adds 1/steps to the normalized value and wraps past the top: 0.5 with 4 steps becomes
// 0.75, while 1.0 goes back to 0. Drive has no steps and id 9 is not in the list, so both send
// nothing and raise a notice.
TEST(Act, PluginSteps) {
  auto s = desk();
  // Strip ids count from 1 and the vector from 0, so StripId{2} is strips[1]. The strip, slot and
  // plug-in here match the target pressed below.
  proto::ParamList list{StripId{2}, 2, *s.strips[1].inserts[2], {}};
  list.params = {
      proto::ParamInfo{.id = 1, .title = "Bypass", .steps = 1, .value = 1.0},
      proto::ParamInfo{
          .id = 2, .title = "Mode", .steps = 4, .choices = {"a", "b", "c", "d", "e"}, .value = 0.5},
      proto::ParamInfo{
          .id = 3, .title = "Mode", .steps = 4, .choices = {"a", "b", "c", "d", "e"}, .value = 1.0},
      proto::ParamInfo{.id = 4, .title = "Drive", .steps = 0, .value = 0.3}};
  s.params = {list};
  Desk d(s);
  const auto key = *proto::plugin_key(s.strips[1].inserts[2]);
  struct Case {
    std::uint32_t id;
    std::optional<double> want;
  } cases[] = {{1, 0.0}, {2, 0.75}, {3, 0.0}, {4, std::nullopt}, {9, std::nullopt}};
  // One Desk serves all the cases, so the notices pile up and are compared once after the loop.
  // Each case uses its own parameter id, so no case depends on the one before.
  for (const auto& c : cases) {
    d.act_on(t::Plugin{who(2), 2, c.id, key});
    const auto out = d.sent();
    if (!c.want) {
      EXPECT_TRUE(out.empty()) << c.id;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.id;
    EXPECT_EQ(std::get<cmd::SetParam>(out[0]).value,
              proto::ParamSet(proto::param_set::Normalized{*c.want}))
        << c.id;
  }
  EXPECT_EQ(d.notice_texts(),
            (std::vector<std::string>{"Its plugin's parameters are still being read",
                                      "Its plugin's parameters are still being read"}));
}

TEST(Act, PlayerAndMarkers) {
  auto s = desk();
  proto::TakeInfo take;
  take.name = "t1";
  take.rate = 48000;
  take.markers = {{48000u * 30, "A"}, {48000u * 60, "B"}};
  s.takes = {take};
  s.playback.take = "t1";
  Desk d(s);
  // Puts the playhead at a time by pushing a meters message as the engine would. It settles before
  // returning so that the following press reads the new position.
  const auto at = [&](double sec) {
    proto::Meters m;
    m.playback =
        proto::PlayMeter{.frame = static_cast<std::uint64_t>(sec * 48000), .len = 48000u * 100};
    d.conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
    d.settle();
  };
  // Markers lie at 30 s and 60 s in a 100 s take. At 61 s the playhead is 1 s past B, so back goes
  // to A; at 63 s it is 3 s past, so back goes to B. At 31 s there is no marker before A, and back
  // goes to the start.
  struct Case {
    double at;
    proto::Player action;
    std::uint64_t want;
  } cases[] = {
      {3, proto::Player::Back, 0},
      {95, proto::Player::Forward, 48000u * 100},
      {61, proto::Player::MarkerBack, 48000u * 30},  // within 2 s of B: the one before
      {31, proto::Player::MarkerBack, 0},
      {63, proto::Player::MarkerBack, 48000u * 60},
      {40, proto::Player::MarkerNext, 48000u * 60},
  };
  for (const auto& c : cases) {
    at(c.at);
    d.act_on(t::Player{c.action});
    EXPECT_EQ(d.sent(), (std::vector<proto::Command>{cmd::Seek{c.want}})) << c.at;
  }
  // 70 s is past the last marker. Forward does not fall through to the end of the take, unlike
  // back, which falls through to frame 0.
  at(70);
  d.act_on(t::Player{proto::Player::MarkerNext});
  EXPECT_TRUE(d.sent().empty());
  EXPECT_EQ(d.notice_texts(), std::vector<std::string>{"No marker after this"});
}

TEST(Act, RecordAsksBeforeStopping) {
  auto s = desk();
  s.recorder = proto::recorder::Recording{.take = "t1", .started = "now", .tracks = {}};
  Desk d(s);
  // The press only raises the question; the stop command goes out once the answer is Yes.
  d.act_on(t::Record{});
  EXPECT_TRUE(d.sent().empty());
  EXPECT_TRUE(d.engine->alerts.visible().peek());
  EXPECT_EQ(d.engine->alerts.current().peek().title, "Stop recording?");
  d.answer(alert::AlertResult::Yes);
  EXPECT_EQ(d.sent(), (std::vector<proto::Command>{cmd::StopRecording{}}));
}

TEST(Set, WhatEachSends) {
  Desk d;
  d.set_to(t::Mute{who(1)}, true);
  EXPECT_EQ(
      d.applied(),
      (std::vector<proto::Command>{cmd::SetLevels{StripId{1}, std::nullopt, true, std::nullopt}}));
  for (const auto stage : {strip_dsp::params::Stage::Fader, strip_dsp::params::Stage::Inserts})
    d.set_to(t::StageOn{who(1), stage}, true);
  d.set_to(t::SlotOn{who(1), 3}, true);  // Kick has no such slot
  d.set_to(t::SlotOn{who(2), 2}, true);  // already on
  // No strip has been selected in this test yet. The Tap on the next line has no on/off state to
  // drive.
  d.set_to(t::Mute{proto::who::Selected{}}, true);
  d.set_to(t::Tap{}, true);
  // One check covers the six calls since the mute, whose own command was already taken out above.
  EXPECT_TRUE(d.sent().empty());
  d.set_to(t::InputAB{who(1)}, false);
  const auto out = d.applied();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(d.engine->state.peek()->strips[0].slot_mode, proto::SlotMode::Primary)
      << "Follow becomes Primary";
  // Sends on the faders: on from the Console, off twice puts the page back once.
  d.settings.select_strip(StripId{1});
  d.settings.field<&S::view>().set(settings::View::Sessions);
  d.set_to(t::SendsOnFader{}, true);
  EXPECT_EQ(d.settings.field<&S::view>().peek(), settings::View::Edit);
  d.set_to(t::SendsOnFader{}, false);
  EXPECT_EQ(d.settings.field<&S::view>().peek(), settings::View::Sessions);
  // The page to return to is used up by the first off. Had it been kept, this second off would
  // jump from Recorder to Sessions.
  d.settings.field<&S::view>().set(settings::View::Recorder);
  d.set_to(t::SendsOnFader{}, false);
  EXPECT_EQ(d.settings.field<&S::view>().peek(), settings::View::Recorder);
  EXPECT_FALSE(d.settings.field<&S::sends_on_fader>().peek());
  d.set_to(t::AllFaders{}, true);
  EXPECT_FALSE(d.modes.all_faders.peek()) << "not on the console";
}

TEST(Hold, PressAndRelease) {
  Desk d;
  const proto::Place p1 = proto::place::Soft{0};
  const auto mute = [](bool on) {
    return proto::Command(cmd::SetLevels{StripId{1}, std::nullopt, on, std::nullopt});
  };
  // Unmuted: on while held, off after.
  hold(*d.engine, d.settings, d.modes, d.controls, p1, t::Mute{who(1)}, false, 1);
  EXPECT_EQ(d.applied(), (std::vector<proto::Command>{mute(true)}));
  // The release sends the mute state read before the press, here off, rather than simply the
  // opposite of the held value.
  release_pointer(*d.engine, d.settings, d.modes, d.controls, 1);
  EXPECT_EQ(d.applied(), (std::vector<proto::Command>{mute(false)}));
  // Already muted: both press and release send mute on.
  d.engine_applies(mute(true));
  hold(*d.engine, d.settings, d.modes, d.controls, p1, t::Mute{who(1)}, false, 1);
  ASSERT_EQ(d.controls.held.peek().size(), 1u);
  // The strip was muted before the press, so that is the value stored for the release.
  EXPECT_TRUE(d.controls.held.peek()[0].put_back);
  release_place(*d.engine, d.settings, d.modes, d.controls, p1);
  for (const auto& c : d.applied()) EXPECT_EQ(c, mute(true));
  EXPECT_TRUE(d.engine->state.peek()->strips[0].mute);
  // Inverted Solo: off while held, the solo from before the press comes back.
  d.engine_applies(cmd::Solo{StripId{2}, true});
  // With invert set the press sends off instead of on. The solo is on beforehand, so true is the
  // value to put back.
  hold(*d.engine, d.settings, d.modes, d.controls, p1, t::Solo{who(2)}, true, 3);
  EXPECT_EQ(d.applied(), (std::vector<proto::Command>{cmd::Solo{StripId{2}, false}}));
  // A second pointer keeps the first press's value; the first pointer alone frees nothing.
  hold(*d.engine, d.settings, d.modes, d.controls, p1, t::Solo{who(2)}, true, 4);
  EXPECT_EQ(d.sent(), (std::vector<proto::Command>{cmd::Solo{StripId{2}, false}}))
      << "set again, a no-op";
  EXPECT_EQ(d.controls.held.peek().size(), 1u);
  // By now the engine's solo is off. A second press that read the state afresh would store false
  // here, and the solo would be lost on release.
  EXPECT_TRUE(d.controls.held.peek()[0].put_back);
  release_pointer(*d.engine, d.settings, d.modes, d.controls, 3);
  EXPECT_EQ(d.controls.held.peek().size(), 1u);
  // Pointer 4 is the last one on this place, so lifting it ends the hold and sends the stored
  // value.
  release_pointer(*d.engine, d.settings, d.modes, d.controls, 4);
  EXPECT_EQ(d.applied(), (std::vector<proto::Command>{cmd::Solo{StripId{2}, true}}));
  EXPECT_TRUE(d.controls.held.peek().empty());
  EXPECT_EQ(d.engine->state.peek()->solos, std::vector<StripId>{StripId{2}});
}

TEST(Hold, ReleasesKeptForARetry) {
  Desk d;
  // The retry is a hook, so it has to run inside a mounted component that can reach the four
  // contexts. It is shown before any link change so that it sees them all.
  struct Retry {
    static vdom::VNode app() {
      soft::use_release_retry(
          vdom::use_context<connection::Engine>(), vdom::use_context<settings::SettingsStore>(),
          vdom::use_context<app::console::Modes>(), vdom::use_context<Controls>());
      return vdom::placeholder();
    }
  };
  d.show(vdom::component(Retry::app));
  // 17 different retry targets: the last 16 stay.
  for (std::uint8_t i = 0; i < 17; ++i)
    let_go(*d.engine, d.settings, d.modes, d.controls, t::SlotOn{who(2), i}, true);
  EXPECT_EQ(d.controls.releases.peek().pending.size(), 16u);
  // Slots 0 to 16 were released in order. The oldest, slot 0, made room for the last, which leaves
  // slot 1 in front.
  EXPECT_EQ(d.controls.releases.peek().pending.front().target, proto::Target(t::SlotOn{who(2), 1}));
  // Another session drops them.
  d.engine_says(proto::delta::Session{proto::SessionInfo{.name = "Gig"}});
  // A count of 1 after this release shows that the 16 from the earlier session are gone and only
  // the new one is kept.
  let_go(*d.engine, d.settings, d.modes, d.controls, t::Mute{who(1)}, true);
  EXPECT_EQ(d.controls.releases.peek().pending.size(), 1u);
  (void)d.applied();
  // Unmuted behind the release's back; the link drops within 6 s and comes back: retried.
  d.engine_applies(cmd::SetLevels{StripId{1}, std::nullopt, false, std::nullopt});
  d.advance(3s);
  d.engine->link.set(connection::link::Connecting{});
  // Settling between the two link values lets the hook see the drop as a change of its own, where
  // old releases are pruned. At 3 s this one is under the 6 s limit and stays.
  d.settle();
  d.engine->link.set(connection::link::Connected{});
  EXPECT_EQ(
      d.sent(),
      (std::vector<proto::Command>{cmd::SetLevels{StripId{1}, std::nullopt, true, std::nullopt}}));
  EXPECT_TRUE(d.controls.releases.peek().pending.empty());
  // Released, then the link drops after 6 s: dropped, nothing retried.
  let_go(*d.engine, d.settings, d.modes, d.controls, t::MuteAll{}, true);
  (void)d.sent();
  d.advance(7s);
  d.engine->link.set(connection::link::Connecting{});
  d.settle();
  EXPECT_TRUE(d.controls.releases.peek().pending.empty());
  d.engine->link.set(connection::link::Connected{});
  EXPECT_TRUE(d.sent().empty());
  // A retry only where the state differs.
  let_go(*d.engine, d.settings, d.modes, d.controls, t::Mute{who(1)}, true);
  (void)d.applied();
  // No time passes before this drop, so the release is still pending. Nothing is sent on reconnect
  // because the engine already has the strip muted.
  d.engine->link.set(connection::link::Connecting{});
  d.settle();
  d.engine->link.set(connection::link::Connected{});
  EXPECT_TRUE(d.sent().empty());
}

}  // namespace
}  // namespace ui::soft
