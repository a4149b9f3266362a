// The root's stand-in Console page on the fake page: each strip's fader, readout and pan
// knob send SetLevels with only the level they change, and the mirror, fed the engine's own
// deltas, brings the new level back.
#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/console/topology.hpp"
#include "src/ui/main_window/desk_fixture.hpp"

namespace ui::main_window {
namespace {

using vdom::wire::EventData;

EventData mouse(double y, std::uint16_t buttons = 1) {
  EventData d;
  d.client_y = y;
  d.buttons = buttons;
  d.pointer_type = "mouse";
  return d;
}

struct StandIn : Desk {
  proto::MixerState state;
  // Carries the sent commands out as the engine would and feeds the mirror its deltas.
  std::vector<proto::cmd::SetLevels> echo() {
    std::vector<proto::cmd::SetLevels> out;
    for (const auto& c : engine_conn->sent) {
      const auto* l = std::get_if<proto::cmd::SetLevels>(&c);
      if (!l) continue;
      out.push_back(*l);
      auto o = proto::delta_for(state, c);
      EXPECT_TRUE(o.has_delta());
      proto::apply(state, o.delta());
      engine_conn->delta(o.delta());
    }
    engine_conn->sent.clear();
    settle();
    return out;
  }
  std::string readout(std::size_t i) { return shell.text(shell.query_all(".cv-fader-readout")[i]); }
};

TEST_F(StandIn, EveryStripsFaderReadoutAndPanSendOnlyTheirLevel) {
  state.strips.push_back(proto::check_testing::strip(1, "Kick"));
  state.strips.push_back(proto::check_testing::strip(2, "Snare"));
  shell.set_rect(".cv-fader", {0, 0, 40, 240});
  shell.set_rect(".cv-fader-cap", {0, 0, 40, 40});
  start_connected(state);
  ASSERT_EQ(shell.query_all(".cv-strip").size(), 2u);
  EXPECT_EQ(shell.text(*shell.query(".cv-strip-name")), "Kick");
  EXPECT_EQ(readout(0), "0.0");
  EXPECT_EQ(shell.query_all(".cv-fader-mark").size(), 20u);

  // A drag: one SetLevels for each move that settles on a new level, and none for the end.
  const auto fader = shell.query_all(".cv-fader")[0];
  shell.dispatch(fader, "mousedown", mouse(100));
  settle();
  for (double y : {90.0, 90.01, 80.0}) {
    shell.dispatch(*shell.query(".cv-drag-overlay"), "mousemove", mouse(y));
    settle();
  }
  shell.dispatch(*shell.query(".cv-drag-overlay"), "mouseup", mouse(80, 0));
  settle();
  const auto sent = echo();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].strip, proto::StripId{1});
  EXPECT_NEAR(*sent[0].fader_db, 2.0f, 1e-5f);
  EXPECT_FALSE(sent[0].pan);
  EXPECT_FALSE(sent[0].mute);
  EXPECT_NEAR(*sent[1].fader_db, 4.0f, 1e-5f);
  EXPECT_EQ(readout(0), "+4.0") << "the mirror's level, after the drag";
  EXPECT_EQ(readout(1), "0.0");

  // The pan knob of the second strip, by the wheel: only the pan.
  shell.dispatch(shell.query_all(".cv-rotary")[1], "wheel", [] {
    EventData d;
    d.delta_y = -1;
    return d;
  }());
  settle();
  const auto panned = echo();
  ASSERT_EQ(panned.size(), 1u);
  EXPECT_EQ(panned[0].strip, proto::StripId{2});
  EXPECT_FALSE(panned[0].fader_db);
  EXPECT_NEAR(*panned[0].pan, 0.01f, 1e-6f);
  EXPECT_EQ(shell.text(shell.query_all(".cv-rotary-value")[1]), "R1");

  // A typed level through the readout.
  shell.dispatch(shell.query_all(".cv-fader-readout")[1], "contextmenu");
  settle();
  shell.input(".cv-fader-entry input", "12");
  EventData enter;
  enter.key = "Enter";
  shell.dispatch(*shell.query(".cv-fader-entry input"), "keydown", enter);
  settle();
  const auto typed = echo();
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0],
            (proto::cmd::SetLevels{proto::StripId{2}, -12.0f, std::nullopt, std::nullopt}));
  EXPECT_EQ(readout(1), "\u221212.0");
}

TEST_F(StandIn, TheTopBarsConsoleButtonBringsThePageBack) {
  state.strips.push_back(proto::check_testing::strip(1, "Kick"));
  start_connected(state);
  values->settings.field<&settings::Settings::view>().set(settings::View::Settings);
  settle();
  EXPECT_FALSE(shell.query(".cv-page[data-cv-view=Console]"));
  EXPECT_FALSE(shell.query("button.cv-view-console.toggled"));
  shell.click("button.cv-view-console");
  settle();
  EXPECT_TRUE(shell.query(".cv-page[data-cv-view=Console] .cv-strip"));
  EXPECT_TRUE(shell.query("button.cv-view-console.toggled"));
  EXPECT_EQ(values->settings.field<&settings::Settings::view>().peek(), settings::View::Console);
}

// The root's topology over the mirror the engine's deltas keep: a pan move from the page never
// reaches its readers, a rename does.
TEST_F(StandIn, TheRootsTopologyHearsOfARenameAndNotOfAPanMove) {
  state.strips.push_back(proto::check_testing::strip(1, "Kick"));
  state.strips.push_back(proto::check_testing::strip(2, "Snare"));
  state.next_id = 3;
  start_connected(state);
  const auto topology = values->topology.memo;
  int told = 0;
  rx::Scope readers;
  rx::effect(readers, [&] {
    (void)topology.get();
    ++told;
  });
  rx::flush_effects();
  ASSERT_EQ(topology.peek(), std::optional{console::topology_of(state)});
  told = 0;

  shell.dispatch(shell.query_all(".cv-rotary")[1], "wheel", [] {
    EventData d;
    d.delta_y = -1;
    return d;
  }());
  settle();
  ASSERT_EQ(echo().size(), 1u);
  rx::flush_effects();
  EXPECT_NE(values->engine.state.peek()->strips[1].pan, 0.0f) << "the mirror moved";
  EXPECT_EQ(told, 0);

  auto renamed = state.strips[1];
  renamed.name = "Snare top";
  const auto o = proto::delta_for(state, proto::cmd::SetStrip{renamed});
  ASSERT_TRUE(o.has_delta());
  proto::apply(state, o.delta());
  engine_conn->delta(o.delta());
  settle();
  rx::flush_effects();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(topology.peek()->strips[1].name, "Snare top");
  EXPECT_EQ(topology.peek()->strips[1].pan, 0.0f);
}

}  // namespace
}  // namespace ui::main_window
