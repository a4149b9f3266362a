// The layer box, the lock mode's slot tap and dragging onto the name row's slots, through the
// whole root on the manual UI clock, the mirror fed the engine's own deltas; the row's
// rectangle comes from the fake page's script table.
#include <gtest/gtest.h>

#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/layout_screen/strips_desk_testing.hpp"

namespace ui::layout_screen {
namespace {

using proto::StripId;
namespace cmd = proto::cmd;
namespace rt = proto::routing_testing;
using Lines = std::vector<std::string>;
using Slots = std::vector<std::optional<StripId>>;

Slots slots(std::initializer_list<std::pair<std::size_t, std::uint32_t>> at) {
  Slots out(16);
  for (const auto& [i, id] : at) out[i] = StripId{id};
  return out;
}

struct Layers : testing::StripsDesk {
  void SetUp() override {
    StripsDesk::SetUp();
    auto s = testing::strips_state();
    for (std::uint32_t i = 10; i < 28; ++i) {
      s.strips.push_back(rt::channel(i));
      s.channel_list.push_back(StripId{i});
    }
    s.layers = {proto::Layer{"Drums", slots({{0, 1}, {2, 2}})},
                proto::Layer{"\u00a0\u3000", slots({{2, 3}})}, proto::Layer{"Vox 09", slots({})}};
    strips_tab(s);
  }
  std::vector<std::string> box() {
    std::vector<std::string> out;
    for (auto b : shell.query_all(".cv-layer-box button"))
      out.push_back(shell.text(b) + (shell.attribute(b, "disabled") ? " (off)" : "") +
                    (shell.attribute(b, "class").value_or("").find("toggled") != std::string::npos
                         ? " *"
                         : ""));
    return out;
  }
  std::vector<cmd::SetSlot> set_slots(const std::vector<proto::Command>& cs) {
    std::vector<cmd::SetSlot> out;
    for (const auto& c : cs)
      if (const auto* p = std::get_if<cmd::SetSlot>(&c)) out.push_back(*p);
    return out;
  }
  std::uint16_t layer() { return store().field<&settings::Settings::layer>().peek(); }
  void show_layer(std::uint16_t l) {
    store().set_layer(l);
    settle();
  }
  // The name row spans x 100..900 and y 500..560: 50 px a slot.
  void measured_row() { shell.set_script_answer(".cv-name-row > .cv-strip", "[100,500,900,560]"); }
  vdom::wire::EventData pointer(double x, double y, std::string type = "mouse",
                                std::int32_t id = 1) {
    vdom::wire::EventData d;
    d.client_x = x;
    d.client_y = y;
    d.pointer_type = std::move(type);
    d.pointer_id = id;
    d.buttons = 1;
    return d;
  }
  shell::NodeId view() { return shell.query(".cv-edit-view").value(); }
  void move(const vdom::wire::EventData& d) {
    shell.dispatch(view(), "pointermove", d);
    settle();
  }
  void release(vdom::wire::EventData d) {
    d.buttons = 0;
    shell.dispatch(view(), "pointerup", d);
    settle();
  }
  // Presses the grip of the strip row `row`.
  void grip(std::size_t row, const vdom::wire::EventData& d) {
    shell.dispatch(shell.query_all(".cv-channel-row .cv-channel-grip").at(row), "pointerdown", d);
    settle();
  }
  void tile(std::size_t slot, const vdom::wire::EventData& d) {
    shell.dispatch(shell.query_all(".cv-name-row .cv-strip").at(slot), "pointerdown", d);
    settle();
  }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& n : engine().notices.list().peek()) out.push_back(n.text);
    return out;
  }
};

TEST_F(Layers, ButtonStatesAndTitles) {
  EXPECT_EQ(box(), (Lines{"+ Add", "From Selection (off)", "Duplicate", "Reorder", "Lock", "Clear",
                          "Delete"}));
  EXPECT_EQ(attr(".cv-layer-box input", "placeholder"), "Drums");
  show_layer(1);
  EXPECT_EQ(attr(".cv-layer-box input", "placeholder"), "Layer 2") << "a blank name";
  // Past the last layer: the last one.
  show_layer(9);
  EXPECT_EQ(attr(".cv-layer-box input", "placeholder"), "Vox 09");
  EXPECT_EQ(box().at(5), "Clear (off)") << "an empty layer";
  // One layer: no reorder, no delete.
  auto s = state;
  s.layers.resize(1);
  now(s);
  EXPECT_EQ(box(), (Lines{"+ Add", "From Selection (off)", "Duplicate", "Reorder (off)", "Lock",
                          "Clear", "Delete (off)"}));
  // Lock and Reorder each end the other, the range mode and a copy.
  values->layout.ranging.set(true);
  click("Lock", ".cv-layer-box");
  EXPECT_TRUE(values->layout.locking.peek());
  EXPECT_FALSE(values->layout.ranging.peek());
  EXPECT_TRUE(shell.query(".cv-mode-dim"));
  EXPECT_NE(attr(".cv-name-row", "class").find("cv-above-dim"), std::string::npos);
}

TEST_F(Layers, InsertingRemapsAndShowsTheFirstNewLayer) {
  // Two picks with slot 3 locked: one layer after the shown one, the slot left empty.
  auto s = state;
  s.locked_slots = {1};
  now(s);
  tap("S10");
  tap("S27", true);  // 18 picks: 15 free slots a layer
  store().field<&settings::Settings::selected_slot>().set(
      std::pair<std::uint16_t, std::uint64_t>{2, 4});
  click("From Selection", ".cv-layer-box");
  const auto cs = echo();
  ASSERT_EQ(cs.size(), 2u);
  const auto& last = std::get<cmd::InsertLayer>(cs[0]);
  const auto& first = std::get<cmd::InsertLayer>(cs[1]);
  EXPECT_EQ(last.at, 1);
  EXPECT_EQ(first.at, 1) << "sent last first, to the same index";
  EXPECT_EQ(first.slots[0], StripId{10});
  EXPECT_FALSE(first.slots[1]) << "the locked slot";
  EXPECT_EQ(first.slots[2], StripId{11});
  EXPECT_EQ(last.slots[0], StripId{25});
  EXPECT_EQ(last.slots[3], StripId{27});
  EXPECT_EQ(layer(), 1);
  EXPECT_EQ(store().field<&settings::Settings::selected_slot>().peek(),
            (std::optional<std::pair<std::uint16_t, std::uint64_t>>{{4, 4}}));
  // Duplicate numbers the name on.
  show_layer(4);
  click("Duplicate", ".cv-layer-box");
  const auto dup = echo();
  ASSERT_EQ(dup.size(), 1u);
  EXPECT_EQ(std::get<cmd::InsertLayer>(dup[0]).name, "Vox 10");
  EXPECT_EQ(layer(), 5);
  // A blank name duplicates to none.
  show_layer(3);
  click("Duplicate", ".cv-layer-box");
  const auto unnamed = echo();
  ASSERT_EQ(unnamed.size(), 1u);
  EXPECT_EQ(std::get<cmd::InsertLayer>(unnamed[0]).name, "");
}

TEST_F(Layers, ClearDeleteAndRename) {
  auto s = state;
  s.locked_slots = {0, 5};
  s.layers[0].slots[5] = StripId{3};
  now(s);
  click("Clear", ".cv-layer-box");
  EXPECT_EQ(asked().title, "Clear Drums?");
  EXPECT_EQ(asked().content,
            "1 strip comes off this layer. It stays in the list and on other layers. 2 locked "
            "slots stay.");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(set_slots(sent()), (std::vector<cmd::SetSlot>{{0, 2, std::nullopt}}));

  store().field<&settings::Settings::selected_slot>().set(
      std::pair<std::uint16_t, std::uint64_t>{2, 1});
  show_layer(1);
  click("Delete", ".cv-layer-box");
  EXPECT_EQ(asked().title, "Delete Layer 2?");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::RemoveLayer{1}}));
  EXPECT_EQ(layer(), 1);
  EXPECT_EQ(store().field<&settings::Settings::selected_slot>().peek(),
            (std::optional<std::pair<std::uint16_t, std::uint64_t>>{{1, 1}}));

  shell.input(".cv-layer-box input", "");
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::RenameLayer{1, ""}}));
}

TEST_F(Layers, LockQuestion) {
  values->layout.locking.set(true);
  settle();
  const auto tap_slot = [&](std::size_t i) {
    shell.dispatch(shell.query_all(".cv-name-row .cv-strip").at(i), "click");
    settle();
  };
  // Slot 3: Drums has B, layer 2 has C.
  tap_slot(2);
  EXPECT_EQ(asked().title, "Lock slot 3?");
  EXPECT_EQ(asked().content, "C comes off slot 3 on 1 layer. B shows there on every layer.");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::LockSlot{2, 0}}));
  // No conflict: at once; a locked slot unlocks at once.
  tap_slot(7);
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::LockSlot{7, 0}}));
  tap_slot(7);
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::UnlockSlot{7}}));
  // Ten names on ten other layers where this one is empty.
  auto s = state;
  for (std::uint32_t i = 0; i < 10; ++i) s.layers.push_back(proto::Layer{"", slots({{9, 10 + i}})});
  s.layers.push_back(proto::Layer{"", slots({{9, 10}})});
  now(s);
  tap_slot(9);
  EXPECT_EQ(asked().content,
            "S10, S11, S12, S13, S14, S15, S16, S17 and 2 more come off slot 10 on 11 layers. It "
            "stays empty on every "
            "layer.");
}

TEST_F(Layers, DraggingListStripsOntoSlots) {
  measured_row();
  const auto before = notices().size();
  // Press and release under 10 px: nothing, no drag left.
  grip(2, pointer(300, 100));
  move(pointer(305, 104));
  release(pointer(305, 104));
  EXPECT_TRUE(set_slots(sent()).empty());
  // The fifth slot of the shown layer (x 300..350).
  grip(2, pointer(300, 100));
  move(pointer(320, 300));
  EXPECT_NE(attr(".cv-edit-view", "class").find("dragging"), std::string::npos);
  EXPECT_TRUE(std::any_of(shell.scripts().begin(), shell.scripts().end(), [](const auto& s) {
    return s.find("setPointerCapture(1)") != std::string::npos;
  }));
  EXPECT_EQ(attr(".cv-drag-ghost", "style"), "left: 295px; top: 279px; --cv-ghost-cell: 50px");
  move(pointer(320, 530));
  release(pointer(320, 530));
  EXPECT_EQ(set_slots(sent()), (std::vector<cmd::SetSlot>{{0, 4, StripId{3}}}));
  EXPECT_EQ(notices().size(), before);
  EXPECT_FALSE(shell.query(".cv-drag-ghost"));

  // Three picks onto slot 15 of the last layer: one place.
  show_layer(2);
  tap("S10");
  tap("S12", true);
  grip(3, pointer(300, 100));
  move(pointer(880, 540));
  release(pointer(880, 540));
  EXPECT_EQ(set_slots(sent()), (std::vector<cmd::SetSlot>{{2, 15, StripId{10}}}));
  EXPECT_EQ(notices().back(), "1 of 3 strips placed: the last layer ended");
  // Onto slot 15 of the first layer with slot 1 locked: on into the next layer, past the
  // locked slot, which holds its own strip on every layer.
  auto locked = state;
  locked.locked_slots = {0};
  now(locked);
  show_layer(0);
  grip(3, pointer(300, 100));
  move(pointer(880, 540));
  release(pointer(880, 540));
  EXPECT_EQ(
      set_slots(sent()),
      (std::vector<cmd::SetSlot>{{0, 15, StripId{10}}, {1, 1, StripId{11}}, {1, 2, StripId{12}}}));
  EXPECT_EQ(notices().back(), "3 strips placed, on into the next layer");
}

TEST_F(Layers, DraggingTilesTouchAndOtherPointers) {
  measured_row();
  // Tile of slot 2 (B) onto slot 0 (A): a swap.
  tile(2, pointer(125, 530));
  move(pointer(125, 400));
  move(pointer(110, 530));
  release(pointer(110, 530));
  EXPECT_EQ(set_slots(sent()), (std::vector<cmd::SetSlot>{{0, 0, StripId{2}}, {0, 2, StripId{1}}}));
  // Its own slot: nothing; 30 px below the row: the slot empties.
  tile(2, pointer(225, 530));
  move(pointer(240, 400));
  move(pointer(230, 540));
  release(pointer(230, 540));
  EXPECT_TRUE(set_slots(sent()).empty());
  tile(2, pointer(225, 530));
  move(pointer(225, 590));
  release(pointer(225, 590));
  EXPECT_EQ(set_slots(sent()), (std::vector<cmd::SetSlot>{{0, 2, std::nullopt}}));

  // A touch released 20 px away within 150 ms is a tap; a second finger is ignored.
  grip(0, pointer(300, 100, "touch", 5));
  move(pointer(300, 85, "touch", 7));
  EXPECT_EQ(attr(".cv-edit-view", "class").find("dragging"), std::string::npos) << "another finger";
  move(pointer(300, 85, "touch", 5));
  wait(std::chrono::milliseconds(150));
  release(pointer(300, 120, "touch", 5));
  EXPECT_TRUE(set_slots(sent()).empty());
  // A mouse whose button came up outside the window: the next move ends the drag.
  grip(0, pointer(300, 100));
  move(pointer(300, 200));
  auto up = pointer(320, 530);
  up.buttons = 0;
  move(up);
  EXPECT_FALSE(shell.query(".cv-drag-ghost"));
  release(pointer(320, 530));
  EXPECT_TRUE(set_slots(sent()).empty());
  // A cancel ends it with nothing placed.
  grip(0, pointer(300, 100));
  move(pointer(300, 300));
  shell.dispatch(view(), "pointercancel", pointer(320, 530));
  settle();
  EXPECT_FALSE(shell.query(".cv-drag-ghost"));
}

TEST_F(Layers, GhostOfEighteenAndBeforeTheFirstMeasure) {
  tap("S10");
  tap("S27", true);
  grip(3, pointer(300, 100));
  move(pointer(300, 300));
  EXPECT_EQ(shell.query_all(".cv-drag-ghost .cv-name").size(), 16u);
  EXPECT_EQ(attr(".cv-drag-ghost", "style"), "left: 250px; top: 279px; --cv-ghost-cell: 100px")
      << "not measured yet";
  release(pointer(300, 530));
  EXPECT_TRUE(set_slots(sent()).empty()) << "no row measured: nothing placed";
  measured_row();
  grip(3, pointer(300, 100));
  move(pointer(120, 530));
  std::size_t lit = 0;
  for (auto c : shell.query_all(".cv-name-row .cv-strip"))
    if (shell.attribute(c, "class").value_or("").find("selected") != std::string::npos) ++lit;
  EXPECT_EQ(lit, 16u);
  release(pointer(120, 530));
}

}  // namespace
}  // namespace ui::layout_screen
