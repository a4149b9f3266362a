// The column's knob on the fake page against the mirror: the texts, the pan, send and gain
// changes with what they send, the gain view following the console's input slot, the 48V
// double press and the remount on a new range.
#include "src/ui/console/column_rotary.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/console/testing/column_desk.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/input_page/linked_testing.hpp"

namespace ui::console {
namespace {

using namespace std::chrono_literals;
using namespace proto;
using proto::check_testing::route;
using proto::check_testing::strip;
namespace cmd = proto::cmd;
namespace rt = proto::routing_testing;

TEST(RotaryTexts, PanSendAndGain) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& [x, want] :
       std::vector<std::pair<double, std::string>>{{-1, "L100"},
                                                   {1, "R100"},
                                                   {0, "C"},
                                                   {0.004, "C"},
                                                   {-0.3, "L30"},
                                                   {0.25, "R25"},
                                                   {static_cast<double>(-0.005f), "L1"},
                                                   {nan, "C"},
                                                   {1e30, "R2147483647"},
                                                   {-1e30, "L2147483648"}})
    EXPECT_EQ(app::console::pan_text(x), want) << x;
  // The inputs are fader positions, not dB. A position of 2 is held at the top, and NaN reads as
  // the top too, in step with what the send knob writes for it.
  for (const auto& [x, want] : std::vector<std::pair<double, std::string>>{{0, "\u2212\u221e"},
                                                                           {0.5, "\u221210.0 dB"},
                                                                           {0.75, "0.0 dB"},
                                                                           {1, "+10.0 dB"},
                                                                           {2, "+10.0 dB"},
                                                                           {nan, "+10.0 dB"}})
    EXPECT_EQ(app::console::send_text(x), want) << x;
  // The gain text takes dB directly. −0.04 rounds to zero and must lose its minus sign, and −90
  // and below read as minus infinity.
  for (const auto& [x, want] : std::vector<std::pair<double, std::string>>{{-0.04, "0.0 dB"},
                                                                           {-90, "\u2212\u221e"},
                                                                           {-120, "\u2212\u221e"},
                                                                           {12.34, "+12.3 dB"},
                                                                           {-3, "\u22123.0 dB"}})
    EXPECT_EQ(app::console::gain_text(x), want) << x;
}

// Adds to the desk the two things these tests do over and over: switch the rotary mode and turn a
// knob. Both settle before returning, so a test can read the page straight after.
struct Rotaries : testing::ColumnDesk {
  void mode(RotaryMode m) {
    values->settings.field<&settings::Settings::rotary_mode>().set(m);
    settle();
  }
  // The default, a negative delta, turns the knob up by one step: pan goes from 0 to 0.01 and a 30
  // dB gain with step 1 to 31.
  void wheel(const std::string& selector, double dy = -1) {
    vdom::wire::EventData d;
    d.delta_y = dy;
    side.dispatch(at(selector), "wheel", d);
    settle();
  }
};

// Covers the way from the wheel to the command. The expected SetLevels has its other fields empty,
// so a pan turn cannot overwrite a fader moved elsewhere in the meantime.
TEST_F(Rotaries, PanSendsOnlyThePanAndNothingWhenEqual) {
  auto m = check_testing::fresh();
  m.strips = {strip(1, "Kick"), strip(2, "Snare")};
  m.strips[1].pan = -0.3f;
  open_page(m, {1, 2});
  EXPECT_EQ(texts(".cv-rotary-value"), (std::vector<std::string>{"C", "L30"}));
  // A rename 100 ms before: the pan still goes alone as a level.
  app::console::edit_strip(engine(), StripId{1}, [](Strip& s) { s.name = "Bass drum"; });
  (void)echo();
  wait(100ms);
  wheel(col(1) + ".cv-rotary");
  EXPECT_EQ(echo(), std::vector<Command>{(cmd::SetLevels{StripId{1}, {}, {}, 0.01f})});
  EXPECT_EQ(txt(col(1) + ".cv-rotary-value"), "R1");
  // −0.3f is exactly what strip 2 was given above. The edit finds no difference, so no command may
  // leave.
  app::console::edit_strip(engine(), StripId{2}, [](Strip& s) { s.pan = -0.3f; });
  EXPECT_TRUE(sent().empty()) << "the pan it has";
  mode(RotaryMode::Custom);
  EXPECT_EQ(texts(".cv-rotary-caption"), (std::vector<std::string>{"Custom", "Custom"}));
}

TEST_F(Rotaries, SendKnobsChangeOnlyTheLevel) {
  auto m = check_testing::fresh();
  m.strips = {strip(1, "Kick"), strip(2, "Bus"), strip(3, "Grp")};
  // The route gets a tap, a pan and flags of its own so that the comparison at the end would
  // notice if one of them were lost on the way.
  Connection level = route(10, 1, 2, send::Pre{tap::AfterInsert{1}, -90, true, false});
  level.pan = 0.5f;
  m.connections = {level, route(11, 1, 3, send::Group{})};
  m.next_conn = 20;
  open_page(m, {1, 2, 3});
  // The knobs show the sends of the selected strip, here strip 1, and not those of the strip above
  // each knob. The mode call that follows settles both settings together.
  values->settings.field<&settings::Settings::selected_strip>().set(StripId{1});
  mode(RotaryMode::Send);
  // The group route has no level: only the level send is a knob.
  EXPECT_EQ(texts(".cv-rotary-value"),
            (std::vector<std::string>{"\u2212\u221e", "\u2014", "\u2014"}));
  EXPECT_EQ(txt(col(2) + ".cv-rotary-caption"), "Send") << "no second send: idle";
  wheel(col(1) + ".cv-rotary");
  const auto c = echo();
  ASSERT_EQ(c.size(), 1u);
  const auto& got = std::get<cmd::SetConnection>(c[0]).connection;
  const auto& pre = std::get<send::Pre>(std::get<source::Strip>(got.from).send);
  // Only the direction is checked, since the size of one step in dB depends on the fader law; from
  // −90 dB a turn up must end higher.
  EXPECT_GT(pre.level_db, -90.0f);
  auto want = level;
  // The level that was sent is put into the original route, so the equality below covers the
  // remaining fields without fixing the number.
  std::get<source::Strip>(want.from).send =
      send::Pre{tap::AfterInsert{1}, pre.level_db, true, false};
  EXPECT_EQ(got, want) << "only the level changed";
  EXPECT_EQ(txt(col(1) + ".cv-rotary-value"), app::console::db_text(pre.level_db));
}

// Strip 1 plays aoip:1 input 1 on its primary slot and input 2 on its secondary one.
MixerState gain_state() {
  auto m = input_page::testing::linked_endpoint(16, 8);
  m.layers.emplace_back();
  // Channels count from 0 here: channel 0 is input 1 of the endpoint. The range is minimum,
  // maximum and step, in the order the gain key prints them.
  auto amp = [](std::uint16_t ch, float gain, std::array<float, 3> range) {
    Amp a;
    a.group = "A";
    a.gain_db = gain;
    a.range = range;
    return Preamp{
        .port = rt::port("aoip:1", ch), .alias = 1, .online = true, .source = "Vox", .amp = a};
  };
  // The two ranges differ on purpose: they give the keys "0-60-1" and "0-40-0.5", so going from
  // one preamp to the other has to mount a new knob. Strip 2 gets no input route and so has no
  // gain to show.
  m.preamps = {amp(0, 30, {0, 60, 1}), amp(1, 20, {0, 40, 0.5f})};
  m.strips = {strip(1, "Vox"), strip(2, "Dry")};
  auto in1 = rt::from_port(10, rt::port("aoip:1", 0), 1);
  // Both routes lead to strip 1, and the slot is what tells them apart when the gain view picks a
  // preamp.
  in1.slot = InputSlot::Primary;
  auto in2 = rt::from_port(11, rt::port("aoip:1", 1), 1);
  in2.slot = InputSlot::Secondary;
  m.connections = {in1, in2};
  m.next_conn = 20;
  return m;
}

TEST_F(Rotaries, GainFollowsTheInputSlotAndADoublePressAsksFor48V) {
  open_page(gain_state(), {1, 2});
  mode(RotaryMode::Gain);
  EXPECT_EQ(texts(".cv-rotary-value"), (std::vector<std::string>{"+30.0 dB", "\u2014"}));
  EXPECT_EQ(cls(col(2) + ".cv-rotary"), "cv-rotary idle") << "no preamp behind it";
  // The element is remembered so that later lookups can tell a knob that was kept from one that
  // was mounted anew in the same place.
  const auto knob = at(col(1) + ".cv-rotary");
  wheel(col(1) + ".cv-rotary");
  EXPECT_EQ(echo(), std::vector<Command>{(cmd::SetGain{{rt::port("aoip:1", 0)}, 31.0f})});
  EXPECT_EQ(at(col(1) + ".cv-rotary"), knob) << "the same range keeps the knob";

  // A double press asks for 48V and leaves the gain.
  side.dispatch(knob, "mousedown", mouse(0));
  side.dispatch(knob, "mouseup", mouse(0, 0));
  settle();
  // Enough of a gap to make two separate presses, yet short enough for the second to count as a
  // double press.
  wait(100ms);
  side.dispatch(knob, "mousedown", mouse(0));
  settle();
  // The question is up on the second press already, before the button is released.
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "48V on Vox?");
  side.dispatch(knob, "mouseup", mouse(0, 0));
  settle();
  // Neither the presses nor the release may send a gain or switch the 48V: nothing goes out while
  // the question is open.
  EXPECT_TRUE(sent().empty());
  answer(alert::AlertResult::Cancel);

  // The console switches to its secondary slot: the other preamp, its range, a fresh knob.
  auto m = state;
  // Only the console's input slot changes. The strip follows it because its own slot mode does not
  // fix one.
  m.input_slot = InputSlot::Secondary;
  state = m;
  push(m);
  EXPECT_EQ(txt(col(1) + ".cv-rotary-value"), "+20.0 dB");
  // With the other range the key differs, so the element must be a new one, unlike after the wheel
  // turn above.
  EXPECT_NE(at(col(1) + ".cv-rotary"), knob);
  // A strip fixed on its primary slot keeps it.
  m.strips[0].slot_mode = SlotMode::Primary;
  state = m;
  push(m);
  // Back on the primary preamp although the console still stands on Secondary. It reads 30 dB and
  // not the 31 asked for earlier: the knob shows the gain in the preamp's record, which that
  // command left as it was here.
  EXPECT_EQ(txt(col(1) + ".cv-rotary-value"), "+30.0 dB");
  // Asks the lookup directly, without the page, so the key's exact form is fixed as well.
  EXPECT_EQ(gain_key(*gain_view_of(m, StripId{1})), "0-60-1");
}

}  // namespace
}  // namespace ui::console
