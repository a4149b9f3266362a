// The insert settings popup's view per load, health and editor (the popup itself, which the
// root places, in root/settings_popup_root_test.cpp).
#include "src/ui/inserts/settings_popup.hpp"

#include <gtest/gtest.h>

#include "src/ui/inserts/inserts_screen_desk_testing.hpp"
#include "src/ui/match_gain/match_gain.hpp"

namespace ui::edit {
namespace {

using namespace testing;
using proto::StripId;
namespace h = proto::health;
using E = proto::EditorState;

// Runs settings_view on slot 0 of the first strip, one row for each mix of load result, health,
// device and preference.
TEST(SettingsView, Flags) {
  struct Case {
    const char* what;
    // Empty means that the state gets no entry for it, which is not the same as a failed load or a
    // bypass.
    std::optional<proto::LoadResult> load;
    std::optional<proto::Health> health;
    bool open;
    bool params_view;
    std::string latency;
    bool params, fixed, running, reenable, restart;
  };
  const proto::LoadResult err = proto::load_result::Err{"bad bundle"};
  // The bypassed row keeps its successful load: it still shows 12 samples and counts as running,
  // but loses the parameters it asked for. The row still loading can be restarted, while the
  // failed one, which has no health entry, cannot.
  const Case cases[] = {
      {"running, editor", ok(E::Embedded), h::Running{}, true, false, "12 samples", false, false,
       true, false, true},
      {"running, parameters", ok(E::Embedded), h::Running{}, true, true, "12 samples", true, false,
       true, false, true},
      {"no editor of its own", ok(E::NoEditor), h::Running{}, true, false, "12 samples", true, true,
       true, false, true},
      {"bypassed after a crash", ok(E::Embedded), h::Bypassed{proto::fault::Crashed{}}, true, true,
       "12 samples", false, true, true, true, false},
      {"no load, device closed",
       {},
       {},
       false,
       true,
       "Not loaded",
       false,
       true,
       false,
       false,
       false},
      {"no load yet",
       {},
       h::Starting{},
       true,
       false,
       "Loading\u2026",
       false,
       true,
       false,
       false,
       true},
      {"failed", err, {}, true, false, "Failed", false, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = insert_state();
    // With no load result, the closed device is what turns the latency text from loading to not
    // loaded.
    if (!c.open) s.device_state = proto::device_state::Closed{};
    s.strips[0].inserts = {echo_kind()};
    if (c.load) s.plugins = {{StripId{1}, 0, *c.load}};
    if (c.health) s.health = {{StripId{1}, *c.health}};
    const auto v = settings_view(s, StripId{1}, 0, c.params_view);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->latency, c.latency);
    EXPECT_EQ(v->params, c.params);
    EXPECT_EQ(v->view_fixed, c.fixed);
    EXPECT_EQ(v->running, c.running);
    EXPECT_EQ(v->reenable, c.reenable);
    EXPECT_EQ(v->restart, c.restart);
  }
}

// Goes through the notes step by step on one state, each step changing what the last one left.
TEST(SettingsView, NotesAndAbsence) {
  auto s = insert_state();
  s.intel_plugins = true;
  // Slot 0 holds the Intel plug-in and slot 1 a native one, so the two slots get different notes
  // for the same process.
  s.strips[0].inserts = {old_kind(), echo_kind()};
  s.plugins = {{StripId{1}, 0, ok(E::Embedded)}, {StripId{1}, 1, ok(E::Embedded)}};
  s.health = {{StripId{1}, h::Running{}}};
  using Notes = std::vector<std::pair<std::string, bool>>;
  // A quiet running line is not repeated under the readouts.
  EXPECT_EQ(settings_view(s, StripId{1}, 0, false)->notes,
            (Notes{{"aarch64 plugin, under qemu-aarch64", false}}));
  EXPECT_EQ(settings_view(s, StripId{1}, 1, false)->notes,
            (Notes{{"Runs under qemu-aarch64: an aarch64 plugin is on this strip", false}}));
  // A reason why the host cannot run removes the process note, even with Intel plug-ins on and the
  // load successful.
  s.intel_host_why = "no translator";
  EXPECT_TRUE(settings_view(s, StripId{1}, 0, false)->notes.empty());
  s.health = {{StripId{1}, h::Bypassed{proto::fault::Crashed{}}}};
  // The failure comes before the status, and both are warnings. The failed load also rules out a
  // process note.
  s.plugins = {{StripId{1}, 0, proto::load_result::Err{"gone"}}};
  EXPECT_EQ(settings_view(s, StripId{1}, 0, false)->notes,
            (Notes{{"Failed: gone", true}, {"Muted: crashed twice within a minute", true}}));
  // Only a plug-in has a popup.
  s.strips[0].inserts = {proto::InsertKind{proto::insert::TestDelay{3}}, std::nullopt};
  // In turn a test delay, an empty entry and a slot past the end of the list.
  for (std::uint8_t slot : {0, 1, 2})
    EXPECT_EQ(settings_view(s, StripId{1}, slot, false), std::nullopt);
  // An unknown strip gives none as well, rather than an empty view.
  EXPECT_EQ(settings_view(s, StripId{7}, 0, false), std::nullopt);
}

}  // namespace
}  // namespace ui::edit
