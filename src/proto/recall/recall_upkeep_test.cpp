// A recall and a switch that keep one latency model across their strip loads answer exactly
// what they answer when each load works the planned latency out anew over the whole console.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/recall/recall.hpp"
#include "src/proto/recall/switch_session.hpp"
#include "src/proto/testing/recall_sessions.hpp"
#include "src/serde/api.hpp"

namespace proto {
namespace {

using recall_sessions::Shape;

// One row of the table. The shapes say which console and scene to build, `groups` goes into the
// scope, and the other two flags are checked against the outcome.
struct Case {
  const char* what;
  Shape console;
  Shape scene;
  bool budget_notices = false;  // some strip loads are refused by the budgets
  bool groups = false;          // the scene's budget comes too
  bool refused = false;         // the recall as a whole is refused
};

// Budget refusals are told apart by their wording, so the text "latency budget" in a notice is
// something this test relies on.
bool names_a_budget(const std::vector<std::string>& notices) {
  for (const auto& n : notices)
    if (n.find("latency budget") != std::string::npos) return true;
  return false;
}

std::vector<Case> cases() {
  Shape plugins{.channels = 24, .plugged = 1};
  Shape moved_plugins{.channels = 24, .fader_db = -6.0f, .plugged = 0};

  Shape light{.channels = 24, .plugged = 1, .delay = 100};
  Shape heavy_on_some{.channels = 24, .plugged = 0, .delay = 600, .delay_step = 30};

  Shape buses{.channels = 24, .plugged = 1, .delay = 50, .buses_out = true};
  // Starts as a copy so that the bus outputs stay on; the plug-in position and the delays are what
  // change.
  Shape buses_later = buses;
  buses_later.plugged = 0;
  buses_later.delay = 200;
  buses_later.delay_step = 35;

  Shape over{.channels = 24, .plugged = 1, .delay = 1000};  // over budget already
  Shape shifted{.channels = 24, .plugged = 0, .delay = 990, .out_shift = 1};

  Shape looped = light;
  looped.bus_loop = true;
  Shape looped_scene = heavy_on_some;
  looped_scene.bus_loop = true;

  // The same strips as `heavy_on_some`. The 5 ms budget is meant to arrive with the scene, so its
  // row below also turns `groups` on.
  Shape tight = heavy_on_some;
  tight.budget_ms = 5.0f;

  // The flags are positional: budget_notices, groups, refused. Those left out stay false, so the
  // last row sets the first two and still expects the recall to go through.
  return {
      {"plug-ins move to the neighbouring channel", plugins, moved_plugins},
      {"strip delays change, some past the budget", light, heavy_on_some, true},
      {"delays move the buses' arrivals and their outputs", buses, buses_later, true},
      {"new routes to outputs already over budget", over, shifted, true},
      {"a looped console is worked out whole", looped, looped_scene, true},
      {"the scene's lower budget comes first and refuses more loads", light, tight, true, true},
  };
}

std::string json_of(const Delta& d) {
  return serde::to_json(d);
}

TEST(RecallUpkeep, KeptAndRebuiltAnswerTheSame) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    const MixerState console = recall_sessions::session(c.console);
    const MixerState scene = recall_sessions::session(c.scene);
    SceneScope scope = recall_sessions::whole_scope(scene);
    scope.console.delay_groups = c.groups;

    // Calls `scene_load_all` directly, because `scene_load_table` would answer a refusal with a
    // second try without the delay groups and hide the first result.
    const auto kept = scene_load_all(console, scene, scope, {}, LatencyUpkeep::Kept);
    const auto rebuilt = scene_load_all(console, scene, scope, {}, LatencyUpkeep::Rebuilt);
    // An assert, since the branches below read both results after checking just `kept`.
    ASSERT_EQ(kept.has_value(), rebuilt.has_value());
    EXPECT_EQ(!kept.has_value(), c.refused);
    if (!kept) {
      EXPECT_EQ(kept.error(), rebuilt.error());
      EXPECT_NE(kept.error().find("latency budget"), std::string::npos) << kept.error();
    } else {
      EXPECT_EQ(json_of(kept->delta), json_of(rebuilt->delta));
      EXPECT_EQ(kept->notices, rebuilt->notices);
      EXPECT_EQ(kept->matches, rebuilt->matches);
      EXPECT_TRUE(kept->after == rebuilt->after);
      EXPECT_EQ(serde::to_json(kept->plugin_states), serde::to_json(rebuilt->plugin_states));
      // Guards the comparison itself: two equal answers would prove little about the budgets if no
      // strip load had run into one.
      EXPECT_EQ(names_a_budget(kept->notices), c.budget_notices);
    }

    const auto kept_switch = session_switch(console, scene, {}, LatencyUpkeep::Kept);
    const auto rebuilt_switch = session_switch(console, scene, {}, LatencyUpkeep::Rebuilt);
    ASSERT_EQ(kept_switch.has_value(), rebuilt_switch.has_value());
    // The table doesn't say whether a switch is refused. Both ways must agree on it, and a refusal
    // has no delta to compare.
    if (!kept_switch) {
      EXPECT_EQ(kept_switch.error(), rebuilt_switch.error());
      continue;
    }
    EXPECT_EQ(json_of(kept_switch->delta), json_of(rebuilt_switch->delta));
    EXPECT_EQ(kept_switch->notices, rebuilt_switch->notices);
  }
}

}  // namespace
}  // namespace proto
