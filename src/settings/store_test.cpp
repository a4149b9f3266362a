/*
 * Checks that SettingsStore's operations change the right fields, save the expected number of
 * times and leave no unwanted subscriptions. The first test is a table: a Case supplies a starting
 * record, an operation and the edits it should make, and the loop compares the store and its last
 * save with a copy edited by hand. The other two tests count the runs of an effect, and flush
 * before reading the count so that pending runs are included. All three build their store through
 * Counted, whose callback appends saved records to a vector.
 */
#include "src/settings/store.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/uikit/rx/core.hpp"

namespace {

using settings::Settings;
using settings::SettingsStore;
using Slot = std::pair<std::uint16_t, std::uint64_t>;
using Empty = std::pair<std::uint16_t, std::uint8_t>;

// A store whose saves are counted and kept instead of reaching the saver thread.
struct Counted {
  // Declared before `store`, so it is built first and destroyed last, and the callback has a live
  // vector for the store's whole life. The callback holds `this`, so a Counted must stay where it
  // was built.
  std::vector<Settings> saved;
  SettingsStore store;
  explicit Counted(const Settings& initial)
      : store(initial, [this](const Settings& s) { saved.push_back(s); }) {}
};

Settings selected(std::uint32_t strip, std::optional<Slot> slot, std::optional<Empty> empty) {
  Settings s;
  s.selected_strip = proto::StripId{strip};
  s.selected_slot = slot;
  s.empty_slot = empty;
  return s;
}

// Remaps as if a layer were inserted at index 2: 0 and 1 stay, 2 becomes 3, 3 becomes 4.
std::optional<std::uint16_t> shift_up(std::uint16_t l) {
  return l >= 2 ? l + 1 : l;
}
// Remaps as if layer 1 were removed: 0 stays, 1 has no successor and gives nullopt, 2 becomes 1.
std::optional<std::uint16_t> drop_one(std::uint16_t l) {
  if (l == 1) return std::nullopt;
  return l > 1 ? l - 1 : l;
}

struct Case {
  std::string name;
  Settings initial;
  std::function<void(const SettingsStore&)> run;
  std::function<void(Settings&)> expect;  // what the operation writes into the initial record
  // Exact number of callback calls, so an operation that saves too often or not at all fails even
  // when the final record is right.
  std::size_t saves;
};

TEST(SettingsStore, OperationsWriteTheirFieldsAndSave) {
  const settings::Section eq = settings::section::Stage{strip_dsp::params::Stage::Eq};
  const std::vector<Case> cases = {
      {"select_strip clears both slots", selected(3, Slot{1, 4}, Empty{1, 5}),
       [](auto& s) { s.select_strip(proto::StripId{7}); },
       [](Settings& s) {
         s.selected_strip = proto::StripId{7};
         s.selected_slot.reset();
         s.empty_slot.reset();
       },
       1},
      {"select_at sets the slot", selected(3, std::nullopt, Empty{1, 5}),
       [](auto& s) { s.select_at(proto::StripId{7}, 2, 9); },
       [](Settings& s) {
         s.selected_strip = proto::StripId{7};
         s.selected_slot = Slot{2, 9};
         s.empty_slot.reset();
       },
       1},
      {"edit of the selected strip keeps its slot", selected(3, Slot{1, 4}, Empty{1, 5}),
       [&](auto& s) { s.edit(proto::StripId{3}, eq); },
       [&](Settings& s) {
         s.empty_slot.reset();
         s.section = eq;
         s.view = settings::View::Edit;
       },
       1},
      {"edit of another strip clears the slot", selected(3, Slot{1, 4}, Empty{1, 5}),
       [&](auto& s) { s.edit(proto::StripId{4}, eq); },
       [&](Settings& s) {
         s.selected_strip = proto::StripId{4};
         s.selected_slot.reset();
         s.empty_slot.reset();
         s.section = eq;
         s.view = settings::View::Edit;
       },
       1},
      {"edit while a template editor is open keeps the page", selected(3, Slot{1, 4}, {}),
       [&](auto& s) {
         // With the template editor open, edit still moves the selection and the section but
         // leaves `view` alone, as the expected record shows. One save in total means that opening
         // and closing the editor add none to edit's own.
         s.template_editor().set(5u);
         s.edit(proto::StripId{4}, eq);
         EXPECT_TRUE(s.close_template_editor());
       },
       [&](Settings& s) {
         s.selected_strip = proto::StripId{4};
         s.selected_slot.reset();
         s.section = eq;
       },
       1},
      {"set_layer with the current layer", selected(3, Slot{1, 4}, {}),
       [](auto& s) { s.set_layer(0); }, [](Settings&) {}, 0},
      {"set_layer leaves the selection", selected(3, Slot{1, 4}, {}),
       [](auto& s) { s.set_layer(2); }, [](Settings& s) { s.layer = 2; }, 1},
      {"set_half with the current half",
       {},
       [](auto& s) { s.set_half(settings::Strips::First8); },
       [](Settings&) {},
       0},
      {"set_half with the other half",
       {},
       [](auto& s) { s.set_half(settings::Strips::Last8); },
       [](Settings& s) { s.half = settings::Strips::Last8; },
       1},
      {"remap with no slots writes nothing", selected(3, {}, {}),
       [](auto& s) { s.remap_slot_layer(shift_up); }, [](Settings&) {}, 0},
      {"remap with both slots saves twice", selected(3, Slot{2, 4}, Empty{3, 5}),
       [](auto& s) { s.remap_slot_layer(shift_up); },
       [](Settings& s) {
         // Layers 2 and 3 move to 3 and 4, while the second half of each pair, 4 and 5, is
         // untouched. The slots are saved separately, which makes two saves.
         s.selected_slot = Slot{3, 4};
         s.empty_slot = Empty{4, 5};
       },
       2},
      {"remap dropping the selected slot's layer", selected(3, Slot{1, 4}, Empty{2, 5}),
       [](auto& s) { s.remap_slot_layer(drop_one); },
       [](Settings& s) {
         // drop_one gives nullopt for layer 1, which clears the selected slot, while the empty
         // slot goes from layer 2 to 1 and is kept.
         s.selected_slot.reset();
         s.empty_slot = Empty{1, 5};
       },
       2},
      {"remap with only the empty slot", selected(3, {}, Empty{0, 5}),
       [](auto& s) { s.remap_slot_layer(drop_one); }, [](Settings&) {}, 1},
      {"set_sends_on_fader when already on",
       [] {
         // The flag is already set, so the record doesn't change, but a save is still expected:
         // unlike set_layer, this operation doesn't skip an equal value.
         Settings s;
         s.sends_on_fader = true;
         return s;
       }(),
       [](auto& s) { s.set_sends_on_fader(); }, [](Settings&) {}, 1},
      {"set_controllers keeps all nine",
       {},
       [](auto& s) {
         s.set_controllers(std::vector<settings::Controller>(9, {.host = "10.0.0.9"}));
       },
       [](Settings& s) { s.controllers.assign(9, {.host = "10.0.0.9"}); },
       1},
      {"toggle_dark_mode twice",
       {},
       [](auto& s) {
         s.toggle_dark_mode();
         s.toggle_dark_mode();
       },
       [](Settings&) {},
       2},
      {"pick_template, tabs, modes and offset",
       {},
       [](auto& s) {
         s.pick_template(12);
         s.set_home_view(proto::HomeView::Faders);
         s.set_layout_tab(settings::LayoutTab::Levels);
         s.set_rotary_mode(proto::RotaryMode::Gain);
         s.set_touch_offset(1.5f, -2.0f);
       },
       [](Settings& s) {
         s.layout_template = 12u;
         s.home_view = proto::HomeView::Faders;
         s.layout_tab = settings::LayoutTab::Levels;
         s.rotary_mode = proto::RotaryMode::Gain;
         s.touch_offset = {1.5f, -2.0f};
       },
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store per case keeps saves and writes from leaking into the next one.
    Counted t(c.initial);
    c.run(t.store);
    Settings want = c.initial;
    c.expect(want);
    EXPECT_EQ(t.store.peek(), want);
    ASSERT_EQ(t.saved.size(), c.saves);
    // Each save carries the whole record as it stood after the operation's writes.
    if (!t.saved.empty()) {
      EXPECT_EQ(t.saved.back(), want);
    }
  }
}

// An operation called from an effect must not make the effect follow the fields it peeks.
TEST(SettingsStore, OperationsPeekWhatTheyRead) {
  ui::rx::Scope scope;
  Counted t(Settings{});
  int runs = 0;
  ui::rx::effect(scope, [&] {
    ++runs;
    t.store.set_layer(3);
    t.store.toggle_dark_mode();
    t.store.edit(proto::StripId{1}, settings::section::Output{});
  });
  ui::rx::flush_effects();
  ASSERT_EQ(runs, 1);
  // These writes go straight to the fields and differ from what the effect wrote (layer 3 to 5,
  // strip 1 to 2). Had an operation read them with tracking, the flush would run the effect again.
  t.store.field<&Settings::layer>().set(5);
  t.store.field<&Settings::dark_mode>().set(true);
  t.store.field<&Settings::selected_strip>().set(proto::StripId{2});
  ui::rx::flush_effects();
  EXPECT_EQ(runs, 1);
}

// A reader of one field hears only of that field.
TEST(SettingsStore, ReadersFollowSingleFields) {
  ui::rx::Scope scope;
  Counted t(Settings{});
  int layer_runs = 0;
  // get() subscribes the effect to `layer`; the value itself isn't needed.
  ui::rx::effect(scope, [&] {
    (void)t.store.field<&Settings::layer>().get();
    ++layer_runs;
  });
  ui::rx::flush_effects();
  t.store.set_half(settings::Strips::Last8);
  t.store.toggle_dark_mode();
  ui::rx::flush_effects();
  EXPECT_EQ(layer_runs, 1);
  t.store.set_layer(4);
  ui::rx::flush_effects();
  EXPECT_EQ(layer_runs, 2);
  // The same layer again is no write at all: nobody hears of it.
  t.store.set_layer(4);
  ui::rx::flush_effects();
  EXPECT_EQ(layer_runs, 2);
}

}  // namespace
