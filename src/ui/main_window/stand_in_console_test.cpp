// The root's Console page on the fake page: the top bar brings it back, and a pan move from
// its knobs never reaches the root's topology readers while a rename does.
#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/app/console/topology.hpp"
#include "src/ui/main_window/desk_fixture.hpp"

namespace ui::main_window {
namespace {

using vdom::wire::EventData;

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
};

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
  state.layers = {proto::Layer{"", {proto::StripId{1}, proto::StripId{2}}}};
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
  ASSERT_EQ(topology.peek(), std::optional{app::console::topology_of(state)});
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
