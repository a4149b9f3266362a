// The X-Touch Extender surface on a manual clock: the bytes a tick sends, the greeting
// schedule, the motor faders, what each unit input asks of the engine and the window, the
// group moves and the delta tests. Mirrors are built by applying real deltas.

#include "src/ui/controller/surface.hpp"

#include <gtest/gtest.h>

#include "src/engine/testing/log_capture.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/serde/api.hpp"
#include "src/ui/app/console/console_helpers.hpp"

namespace ui::controller::xtouch_ext {
namespace {

using namespace std::chrono_literals;
using proto::routing_testing::channel;
using B = std::vector<std::uint8_t>;

// Two layers of 16: strips 1-16 on layer 0, 17-32 on layer 1.
proto::MixerState desk() {
  // The layers must exist before strips are placed on them. Ids count from 1 and slots from 0, so
  // strip 16 lands on layer 0, slot 15 and strip 17 on layer 1, slot 0.
  proto::MixerState m;
  proto::apply(m, proto::Delta{proto::delta::LayerAdded{}});
  proto::apply(m, proto::Delta{proto::delta::LayerAdded{}});
  for (std::uint32_t id = 1; id <= 32; ++id)
    proto::apply(m, proto::Delta{proto::delta::StripAt{channel(id),
                                                       static_cast<std::uint16_t>((id - 1) / 16),
                                                       static_cast<std::uint8_t>((id - 1) % 16)}});
  return m;
}

// Edits a copy and applies it as a strip delta, so the mirror changes the way it does in use. The
// strip must already exist, as the lookup is dereferenced unchecked.
void change(proto::MixerState& m, std::uint32_t id,
            const std::function<void(proto::Strip&)>& edit) {
  proto::Strip s = *proto::find_strip(m.strips, proto::StripId{id});
  edit(s);
  proto::apply(m, proto::Delta{proto::delta::Strip{s}});
}

// A surface that is up and has drawn once, driven by a hand-set clock. `t0` is declared before `s`
// because the surface is constructed from it.
struct Unit {
  Instant t0 = Instant{} + 100s;
  Instant now = t0;
  Surface s;

  explicit Unit(proto::MixerState m, settings::Strips strips = settings::Strips::First8,
                settings::FaderFilter filter = settings::FaderFilter::Low, View v = {})
      : s(strips, filter, t0) {
    // The view is set while there is still no mirror, so the page offset comes from the view
    // alone. session() then greets and the tick draws the first picture, which leaves requests
    // queued that most tests discard first.
    s.set_view(v);
    s.mirror = std::move(m);
    s.mirror_valid = true;
    s.dirty = true;
    s.session(true, now);
    s.tick(now);
  }
  // Empties the queue. midi() and engine() both go through it, so each throws away the requests of
  // other kinds; a test that needs both must call take() itself.
  std::vector<Out> take() { return std::exchange(s.requests, {}); }
  std::vector<B> midi() {
    std::vector<B> out;
    for (const auto& o : take())
      if (const auto* m = std::get_if<out::Midi>(&o)) out.push_back(m->bytes);
    return out;
  }
  std::vector<std::string> engine() {
    std::vector<std::string> out;
    for (const auto& o : take())
      if (const auto* e = std::get_if<out::Engine>(&o)) out.push_back(serde::to_json(e->command));
    return out;
  }
  // Times are counted from t0, not from the last call, and the clock is ticked. in() delivers an
  // event at the current time without a tick.
  void at(std::chrono::milliseconds d) {
    now = t0 + d;
    s.tick(now);
  }
  void in(mcu::In e) { s.input(e, now); }
  // Marks the surface dirty but neither ticks nor recomputes the page offset, so the edit shows at
  // the next tick.
  void mirror(const std::function<void(proto::MixerState&)>& f) {
    f(*s.mirror);
    s.dirty = true;
  }
};

// Ignores order and repeats; tests that care about those compare the whole list.
bool has(const std::vector<B>& msgs, const B& m) {
  return std::find(msgs.begin(), msgs.end(), m) != msgs.end();
}

TEST(XtouchLaw, FaderLawAndSnap) {
  EXPECT_EQ(db_of(0), -90.0f);
  EXPECT_EQ(db_of(12287), 0.0f);
  EXPECT_EQ(db_of(16383), 10.0f);
  EXPECT_EQ(pos_of(0.0f), 12287);
  EXPECT_EQ(pos_of(-120.0f), 0);
  EXPECT_EQ(pos_of(12.0f), 16383);
  // One pair on each side of every border. Unity takes 82 steps either way, so 12205 and 12369
  // snap while 12204 and 12370 stay.
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> snaps = {
      {164, 0},       {165, 165},     {12300, 12287}, {12205, 12287}, {12204, 12204},
      {12369, 12287}, {12370, 12370}, {16218, 16218}, {16219, 16383}};
  for (const auto& [v, want] : snaps) EXPECT_EQ(snap(v), want) << v;
}

TEST(XtouchRender, FirstTickBytesThenNothing) {
  auto m = desk();
  change(m, 1, [](auto& s) {
    s.pan = -0.3f;
    s.color = 0;
  });
  change(m, 2, [](auto& s) { s.mute = true; });
  // Strip 3 muted only through a muted control strip that mutes.
  proto::apply(
      m, proto::Delta{proto::delta::Strip{proto::routing_testing::control(40, proto::Group{})}});
  // Strip 40 has to be added above before it can be changed here, and strip 3 is then put in its
  // group.
  change(m, 40, [](auto& s) { s.mute = true; });
  change(m, 3, [](auto& s) { s.groups = {proto::StripId{40}}; });
  Unit u(m);
  const auto sent = u.midi();
  EXPECT_TRUE(has(sent, mcu::lcd(DEVICE, 0, false, "Pan L30")));
  EXPECT_TRUE(has(sent, mcu::lcd(DEVICE, 0, true, "S1")));
  EXPECT_TRUE(has(sent, B{0xB0, 0x30, 0x15}));
  EXPECT_TRUE(has(sent, B{0xB0, 0x31, 0x16}));  // centre
  EXPECT_TRUE(has(sent, mcu::lcd(DEVICE, 1, false, "Pan C")));
  // Three mute LEDs side by side: strip 2, muted itself, gets 0x7F; strip 3, muted through strip
  // 40, gets 0x01; strip 1 gets an explicit 0x00, because nothing was known about its LED before.
  EXPECT_TRUE(has(sent, B{0x90, 0x11, 0x7F}));
  EXPECT_TRUE(has(sent, B{0x90, 0x12, 0x01}));
  EXPECT_TRUE(has(sent, B{0x90, 0x10, 0x00}));
  // The size check keeps short MIDI messages from being read past their end. All eight colours
  // travel in a single message, so exactly one is expected.
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const B& b) { return b.size() > 5 && b[5] == 0x72; }),
            1);
  EXPECT_TRUE(has(sent, B{0xF0, 0x00, 0x00, 0x66, 0x15, 0x72, 1, 7, 7, 7, 7, 7, 7, 7, 0xF7}));
  // A second tick at the same instant sends nothing new.
  u.s.dirty = true;
  // Setting `dirty` forces a full render, so silence here proves that each part is compared with
  // what was last sent.
  u.at(0ms);
  EXPECT_TRUE(u.midi().empty());
}

TEST(XtouchRender, SendRings) {
  using proto::routing_testing::pre;
  using proto::routing_testing::route;
  auto m = desk();
  // Strip 1 sends into 14 (+10 dB), 15 (just above off) and 16 (off).
  proto::apply(
      m,
      proto::Delta{proto::delta::Connected{route(1, 1, 14, pre(proto::tap::PreFader{}, 10.0f))}});
  proto::apply(
      m,
      proto::Delta{proto::delta::Connected{route(2, 1, 15, pre(proto::tap::PreFader{}, -89.9f))}});
  proto::apply(
      m,
      proto::Delta{proto::delta::Connected{route(3, 1, 16, pre(proto::tap::PreFader{}, -90.0f))}});
  View v;
  v.rotary_mode = proto::RotaryMode::Send;
  v.selected_strip = proto::StripId{1};
  // The view is passed to the constructor, so the first tick already draws the rings for the
  // selected strip's sends.
  Unit u(m, settings::Strips::First8, settings::FaderFilter::Low, v);
  const auto sent = u.midi();
  const auto knobs = app::console::send_knobs(*u.s.mirror, proto::StripId{1});
  ASSERT_EQ(knobs.size(), 3u);
  // Rings are matched by connection id, so the test does not depend on the order in which
  // send_knobs() lists the routes.
  for (std::size_t k = 0; k < 3; ++k) {
    const auto id = knobs[k].second.id.value;
    // The three levels give three different bytes: +10 dB gives 0x2B, a level a tenth of a dB
    // above off gives 0x21, and off itself gives 0x00.
    const std::uint8_t ring = id == 1 ? 0x2B : id == 2 ? 0x21 : 0x00;
    EXPECT_TRUE(has(sent, B{0xB0, static_cast<std::uint8_t>(0x30 + k), ring})) << id;
  }
}

// A turning send knob shows its level on the upper row, " dB" added to a text shorter than five
// characters, whatever bytes its minus sign and infinity take.
TEST(XtouchRender, TurningSendLevelsOnTheUpperRow) {
  using proto::routing_testing::pre;
  using proto::routing_testing::route;
  // The length is counted in characters: minus, 5, point, 5 makes four and gets the unit, while
  // -10.0 makes five and does not.
  const std::vector<std::pair<float, std::string>> cases = {
      {-5.5f, "\u22125.5 dB"}, {-90.0f, "\u2212\u221e dB"}, {1.0f, "+1.0 dB"},
      {0.0f, "0.0 dB"},        {-10.0f, "\u221210.0"},      {-89.9f, "\u221289.9"},
  };
  auto m = desk();
  // Connection ids are the case index plus 1, which is how the check below finds its case again;
  // the destinations are strips 10 to 15.
  for (std::uint32_t c = 0; c < cases.size(); ++c)
    proto::apply(m, proto::Delta{proto::delta::Connected{
                        route(c + 1, 1, 10 + c, pre(proto::tap::PreFader{}, cases[c].first))}});
  View v;
  v.rotary_mode = proto::RotaryMode::Send;
  v.selected_strip = proto::StripId{1};
  Unit u(m, settings::Strips::First8, settings::FaderFilter::Low, v);
  u.take();
  // Turning queues commands that nothing applies to the mirror, so the texts expected below are
  // the starting levels and not the turned ones.
  for (std::uint8_t k = 0; k < cases.size(); ++k) u.in(mcu::in::Encoder{k, 1});
  // Input alone does not draw the text; the tick does.
  u.at(10ms);
  const auto sent = u.midi();
  const auto knobs = app::console::send_knobs(*u.s.mirror, proto::StripId{1});
  ASSERT_EQ(knobs.size(), cases.size());
  for (std::uint8_t k = 0; k < cases.size(); ++k) {
    const auto& text = cases[knobs[k].second.id.value - 1].second;
    EXPECT_TRUE(has(sent, mcu::lcd(DEVICE, k, false, text))) << text;
  }
}

TEST(XtouchRender, GreetingSchedule) {
  Unit u(desk());
  u.take();
  // An arbitrary position that lets the resent fader be recognised in the output.
  u.s.faders[2].known_pos = 5000;
  const auto greeted = [&] {
    const auto sent = u.midi();
    // 5000 is split into seven-bit halves, low part first: 5000 = 39 * 128 + 8, so the message
    // ends in 8 and 39. 0xE2 addresses fader 2.
    return std::make_pair(has(sent, B{0xF0, 0x00, 0x00, 0x66, 0x15, 0x20, 0, 0x07, 0xF7}),
                          has(sent, B{0xE2, 5000 & 0x7F, 5000 >> 7}));
  };
  struct Row {
    std::chrono::milliseconds at;
    bool greet, faders;
  };
  // The greeting at t0 was discarded above. The next ones fall at 300 ms, 1 s, 3 s and 13 s and
  // then 10 s later, each checked just before it is due up to 13 s. The rows must stay in time
  // order, as every tick moves the schedule on. Only the one at 1 s also resends the fader.
  for (const Row& r : std::vector<Row>{{299ms, false, false},
                                       {300ms, true, false},
                                       {999ms, false, false},
                                       {1000ms, true, true},
                                       {2999ms, false, false},
                                       {3000ms, true, false},
                                       {12999ms, false, false},
                                       {13000ms, true, false},
                                       {23000ms, true, false}}) {
    u.s.faders[2].target = 5000;  // no motor move of its own
    u.at(r.at);
    EXPECT_EQ(greeted(), std::make_pair(r.greet, r.faders)) << r.at.count();
  }
}

TEST(XtouchRender, MotorFilterAndLargeJumpRepeat) {
  Unit u(desk());
  u.at(1000ms);  // settled: every fader written at unity
  u.take();
  auto& f = u.s.faders[0];
  ASSERT_EQ(f.known_pos, UNITY);
  // Ten steps lie under the 16 of the Low filter, so even after 200 ms no motor moves.
  f.target = UNITY + 10;
  f.target_at = u.now;
  u.at(1200ms);
  EXPECT_TRUE(u.midi().empty());
  // The target is written straight into the fader state without setting `dirty`, so no render
  // replaces it with the strip's own level.
  f.target = UNITY - 1000;
  f.target_at = u.now;
  u.at(1349ms);
  EXPECT_TRUE(u.midi().empty());  // target not yet steady for 150 ms
  u.at(1350ms);
  // The target 11287 splits into 88 * 128 + 23, low part first.
  const B move{0xE0, (UNITY - 1000) & 0x7F, (UNITY - 1000) >> 7};
  EXPECT_EQ(u.midi(), std::vector<B>{move});
  u.at(1409ms);
  EXPECT_TRUE(u.midi().empty());
  // A move this large is sent a second time 60 ms after the first, with the same bytes; one
  // millisecond earlier there is nothing.
  u.at(1410ms);
  EXPECT_EQ(u.midi(), std::vector<B>{move});
}

TEST(XtouchInput, TouchedFaderSendsSnappedLevelsAndBlocksFarJumps) {
  engine::test::LogCapture log;
  Unit u(desk());
  u.at(1000ms);
  u.take();
  // Past the first second after coming up, in which touches are ignored, and well after the motor
  // writes at 1000 ms.
  u.now = u.t0 + 1600ms;
  u.in(mcu::in::Touch{0, true});
  EXPECT_TRUE(u.s.faders[0].touched);
  EXPECT_FALSE(u.s.faders[0].blocked);
  // 11000 is clear of all snap ranges, so the level is that of the raw position.
  u.in(mcu::in::Fader{0, 11000});
  EXPECT_EQ(u.engine(),
            std::vector<std::string>{serde::to_json(proto::Command{proto::cmd::SetLevels{
                proto::StripId{1}, db_of(11000), std::nullopt, std::nullopt}})});
  // 13 steps above unity snaps to it, so the command carries exactly 0 dB.
  u.in(mcu::in::Fader{0, 12300});
  const auto e = u.engine();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_NE(e[0].find(R"("fader_db":0)"), std::string::npos) << e[0];
  u.in(mcu::in::Touch{0, false});
  // A fresh touch whose first report lies 4001 or more away: blocked, one warning, echoed only.
  u.s.faders[0].last_write.reset();
  u.in(mcu::in::Touch{0, true});
  u.take();
  // 8299 is exactly 4001 steps from the last report of the earlier touch. The second report, at
  // 3000, shows that the block lasts and that the warning is not repeated.
  u.in(mcu::in::Fader{0, 12300 - 4001});
  u.in(mcu::in::Fader{0, 3000});
  const auto after = u.take();
  EXPECT_TRUE(u.s.faders[0].blocked);
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const Out& o) { return std::holds_alternative<out::Engine>(o); }),
            0);
  // One echo for each of the two reports, although neither reached the engine.
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const Out& o) { return std::holds_alternative<out::Midi>(o); }),
            2);
  EXPECT_EQ(log.count_at(spdlog::level::warn, "far from where it was told to be"), 1u);
}

TEST(XtouchInput, TouchAsTheUnitComesUpIsIgnored) {
  Unit u(desk());
  u.s.faders[0].known_pos = 100;
  // The clock is moved without a tick, so input() has to judge by the time it is given. The unit
  // came up at t0, and the limit is one full second: 999 ms is ignored and 1000 ms accepted.
  u.now = u.t0 + 999ms;
  u.in(mcu::in::Touch{0, true});
  EXPECT_FALSE(u.s.faders[0].touched);
  u.now = u.t0 + 1000ms;
  u.in(mcu::in::Touch{0, true});
  EXPECT_TRUE(u.s.faders[0].touched);
}

TEST(XtouchInput, FlipNudgesOncePerTouch) {
  View v;
  v.flip = true;
  Unit u(desk(), settings::Strips::First8, settings::FaderFilter::Low, v);
  u.at(1000ms);
  u.at(1200ms);
  u.take();
  u.in(mcu::in::Touch{0, true});
  // The first report of a touch only sets the reference from which a nudge is measured, so it
  // sends nothing.
  u.in(mcu::in::Fader{0, UNITY + 95});
  EXPECT_TRUE(u.engine().empty());
  // 105 steps above the reference is a nudge upwards, which sets 0 dB and not the level of the
  // position.
  u.in(mcu::in::Fader{0, UNITY + 200});
  EXPECT_EQ(u.engine(), std::vector<std::string>{
                            R"({"SetLevels":{"strip":1,"fader_db":0.0,"mute":null,"pan":null}})"});
  u.in(mcu::in::Fader{0, 100});
  EXPECT_TRUE(u.engine().empty());  // one nudge per touch
  u.in(mcu::in::Touch{0, false});
  u.in(mcu::in::Touch{0, true});
  // The new touch takes UNITY + 95 as its reference, so UNITY - 1 lies 96 steps below it and
  // nudges down to off. Measured from unity it would be a single step.
  u.in(mcu::in::Fader{0, UNITY + 95});
  u.in(mcu::in::Fader{0, UNITY - 1});
  EXPECT_EQ(u.engine(),
            std::vector<std::string>{
                R"({"SetLevels":{"strip":1,"fader_db":-90.0,"mute":null,"pan":null}})"});
}

TEST(XtouchInput, SelectDoubleAndTheHalfItShows) {
  // A First8 unit showing the window's second half: SELECT on fader 0 is slot 8.
  View v;
  v.half = settings::Strips::Last8;
  // Page 1 is the second layer, so slot 8 holds strip 16 + 8 + 1 = 25.
  v.page = 1;
  Unit u(desk(), settings::Strips::First8, settings::FaderFilter::Low, v);
  u.take();
  ASSERT_EQ(u.s.page_offset, 8);
  // Keeps selects and double selects in the order they were queued, since a double press must send
  // its select first.
  const auto selects = [&] {
    std::vector<std::string> out;
    for (const auto& o : u.take()) {
      if (const auto* s = std::get_if<out::Select>(&o))
        out.push_back("select " + std::to_string(s->at) + " " + std::to_string(s->strip.value) +
                      " " + std::to_string(s->layer));
      if (const auto* d = std::get_if<out::DoubleSelect>(&o))
        out.push_back("double " + std::to_string(d->strip.value));
    }
    return out;
  };
  u.in(mcu::in::Button{mcu::Button::Select, 0, true});
  EXPECT_EQ(selects(), std::vector<std::string>{"select 8 25 1"});
  // 399 ms is the last millisecond that still makes a double press.
  u.now += 399ms;
  u.in(mcu::in::Button{mcu::Button::Select, 0, true});
  EXPECT_EQ(selects(), (std::vector<std::string>{"select 8 25 1", "double 25"}));
  // A double press uses up both presses, so a third one at the same instant counts as a first
  // press again.
  u.in(mcu::in::Button{mcu::Button::Select, 0, true});
  EXPECT_EQ(selects(), std::vector<std::string>{"select 8 25 1"});
  // At 400 ms the pair has expired, so this is another single select.
  u.now += 400ms;
  u.in(mcu::in::Button{mcu::Button::Select, 0, true});
  EXPECT_EQ(selects(), std::vector<std::string>{"select 8 25 1"});
}

TEST(XtouchInput, RecAndCustomPushReleaseWhereTheyPressed) {
  View v;
  v.rotary_mode = proto::RotaryMode::Custom;
  Unit u(desk(), settings::Strips::First8, settings::FaderFilter::Low, v);
  u.take();
  u.in(mcu::in::Button{mcu::Button::Rec, 2, true});
  u.in(mcu::in::Push{1, true});
  // Moves the offset from 0 to 8 between press and release. Both releases must still name the
  // places that were pressed, 2 and 1.
  v.half = settings::Strips::Last8;  // the page moves under the held buttons
  u.s.set_view(v);
  u.in(mcu::in::Button{mcu::Button::Rec, 2, false});
  u.in(mcu::in::Push{1, false});
  // With no stored press the place comes from the current page: 2 + 8 = 10.
  u.in(mcu::in::Button{mcu::Button::Rec, 2, false});  // a release without a press
  std::vector<out::Soft> soft;
  for (const auto& o : u.take())
    if (const auto* s = std::get_if<out::Soft>(&o)) soft.push_back(*s);
  EXPECT_EQ(soft, (std::vector<out::Soft>{{true, proto::place::Rec{2}},
                                          {true, proto::place::Push{1}},
                                          {false, proto::place::Rec{2}},
                                          {false, proto::place::Push{1}},
                                          {false, proto::place::Rec{10}}}));
}

TEST(XtouchInput, MuteSoloAndSendKnob) {
  using proto::routing_testing::pre;
  using proto::routing_testing::route;
  auto m = desk();
  proto::apply(
      m,
      proto::Delta{proto::delta::Connected{route(1, 1, 14, pre(proto::tap::PreFader{}, -90.0f))}});
  proto::apply(m, proto::Delta{proto::delta::Solos{{proto::StripId{2}}}});
  // A control strip without a mute function in slot 3.
  proto::apply(m, proto::Delta{proto::delta::Strip{
                      proto::routing_testing::control(40, proto::Group{true, false})}});
  proto::apply(m, proto::Delta{proto::delta::Slot{0, 2, proto::StripId{40}}});
  View v;
  v.rotary_mode = proto::RotaryMode::Send;
  v.selected_strip = proto::StripId{1};
  Unit u(m, settings::Strips::First8, settings::FaderFilter::Low, v);
  u.take();
  // Strip 2 is already soloed, so the button asks for solo off.
  u.in(mcu::in::Button{mcu::Button::Solo, 1, true});
  u.in(mcu::in::Button{mcu::Button::Mute, 0, true});
  // Mute acts on the press, so the release adds no command to the two expected below.
  u.in(mcu::in::Button{mcu::Button::Mute, 0, false});
  u.in(mcu::in::Button{mcu::Button::Mute, 2, true});
  EXPECT_EQ(u.engine(),
            (std::vector<std::string>{
                R"({"Solo":{"strip":2,"on":false}})",
                R"({"SetLevels":{"strip":1,"fader_db":null,"mute":true,"pan":null}})"}));
  // −90 up one detent → −60; +9.5 up → +10, and stays.
  u.in(mcu::in::Encoder{0, 1});
  EXPECT_EQ(u.engine(), std::vector<std::string>{R"({"SetSendLevel":{"conn":1,"db":-60.0}})"});
  // Commands are not applied by the test, so the new level has to be put into the mirror by hand.
  u.mirror([](auto& state) {
    proto::apply(
        state,
        proto::Delta{proto::delta::Connected{route(1, 1, 14, pre(proto::tap::PreFader{}, 9.5f))}});
  });
  // The first turn left a held value on the knob. It is dropped so that the next turn starts from
  // the mirror's +9.5 dB and not from -60 dB.
  u.s.knob_holds[0].reset();
  u.in(mcu::in::Encoder{0, 1});
  u.in(mcu::in::Encoder{0, 1});
  EXPECT_EQ(u.engine(), (std::vector<std::string>{R"({"SetSendLevel":{"conn":1,"db":10.0}})",
                                                  R"({"SetSendLevel":{"conn":1,"db":10.0}})"}));
}

TEST(XtouchModel, GroupMoves) {
  View v;
  v.all_faders = true;
  auto m = desk();
  // Starting the leader at off exercises the rule that movement below -60 dB does not count.
  change(m, 1, [](auto& s) { s.fader_db = -90.0f; });
  Unit u(m, settings::Strips::First8, settings::FaderFilter::Low, v);
  const auto moved = u.s.all_faders(proto::StripId{1}, -50.0f, -90.0f);
  ASSERT_TRUE(moved);
  // Without a half in the view the group is the whole page: the leader and 15 followers, although
  // the unit has eight faders.
  ASSERT_EQ(moved->size(), 16u);
  EXPECT_EQ((*moved)[0], std::pair(proto::StripId{1}, -50.0f));
  EXPECT_EQ((*moved)[1], std::pair(proto::StripId{2}, 10.0f));  // 0 dB + 10
  // While the leader is held, another strip's move is ignored.
  u.s.faders[0].touched = true;
  const auto ignored = u.s.all_faders(proto::StripId{2}, -5.0f, 0.0f);
  ASSERT_TRUE(ignored);
  EXPECT_TRUE(ignored->empty());
  v.all_faders = false;
  u.s.set_view(v);
  // With the leader let go the recall is dropped, and as all_faders is off no new one starts, so
  // the result is nullopt and not an empty list.
  u.s.faders[0].touched = false;
  EXPECT_FALSE(u.s.all_faders(proto::StripId{2}, -5.0f, 0.0f));
}

TEST(XtouchModel, DeltaTests) {
  // The mirror stays unchanged throughout, so every row is judged against the same starting state.
  const auto m = desk();
  proto::Strip s1 = *proto::find_strip(m.strips, proto::StripId{1});
  auto level = s1;
  level.fader_db = -12.0f;
  auto renamed = s1;
  renamed.name = "Kick";
  auto grouped = s1;
  grouped.groups = {proto::StripId{40}};
  struct Row {
    const char* what;
    proto::Delta d;
    bool page, levels;
  };
  // The two tests differ on a rename, which keeps the page but is more than a level. In the mixed
  // batch that one member is enough to fail only_levels(). Strip 99 is not on the desk, and a solo
  // change passes neither test.
  const std::vector<Row> rows = {
      {"empty batch", proto::delta::Batch{}, true, true},
      {"level", proto::delta::Strip{level}, true, true},
      {"rename", proto::delta::Strip{renamed}, true, false},
      {"groups", proto::delta::Strip{grouped}, false, false},
      {"unknown strip", proto::delta::Strip{channel(99)}, false, false},
      {"batch of level and rename",
       proto::delta::Batch{{proto::delta::Strip{level}, proto::delta::Strip{renamed}}}, true,
       false},
      {"solos", proto::delta::Solos{}, false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(same_page(m, r.d), r.page) << r.what;
    EXPECT_EQ(is_recall::only_levels(m, r.d), r.levels) << r.what;
  }
}

}  // namespace
}  // namespace ui::controller::xtouch_ext
