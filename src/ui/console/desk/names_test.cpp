// Name tiles, rows and cells on the fake page against a mirror fed real deltas.
#include "src/ui/console/desk/names.hpp"

#include <gtest/gtest.h>

#include "src/ui/console/desk/desk_testing.hpp"

namespace ui::console {
namespace {

using proto::StripId;
using testing::laid_out;

// One page with the awkward cases the tests rely on: a strip in two slots, an empty slot, and a
// locked slot. The tests refer to these slots by number, so changing the layout means changing
// their expected values.
struct Names : testing::ConsoleDesk {
  void SetUp() override {
    ConsoleDesk::SetUp();
    auto s = laid_out(2, 20);
    s.strips[2].color = 3;
    s.locked_slots = {6};
    // The resize comes before the writes below so that slots 9, 12 and 13 exist whatever length
    // the layer started with.
    s.layers[0].slots.resize(16);
    s.layers[0].slots[9] = StripId{3};   // strip 3 at slots 2 and 9
    s.layers[0].slots[12] = StripId{5};  // slot 12 holds another strip
    s.layers[0].slots[13] = std::nullopt;
    s.layers[1].slots.resize(16);
    // Strip 7 is put in slot 6 of both layers, since that slot is locked and the selection must
    // find the same strip there from either layer.
    s.layers[1].slots[6] = StripId{7};
    s.layers[0].slots[6] = StripId{7};
    open(s);
  }
  std::vector<std::string> row_classes() { return kid_classes(".cv-name-row"); }
  // Gives positions in the row, which equal slot numbers only while the row starts at slot 0. The
  // leading space makes it match a whole class word after the first, as in "cv-strip empty
  // selected".
  std::vector<std::size_t> selected() {
    std::vector<std::size_t> out;
    const auto cells = kids(".cv-name-row");
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (side.attribute(cells[i], "class").value_or("").find(" selected") != std::string::npos)
        out.push_back(i);
    return out;
  }
};

// The class is compared as exact text, double space included, so a change of spacing alone fails
// here. The list of children also fixes the order in which number, lock, icon and text are drawn.
TEST_F(Names, TileClassNumberLockAndIcon) {
  int clicks = 0;
  mount(
      vdom::component(name_tile, name_tileProps{.name = "Kick",
                                                .color = 3,
                                                .icon = 0,
                                                .number = 12,
                                                .locked = true,
                                                .onclick = [&](const vdom::Event&) { ++clicks; }}));
  EXPECT_EQ(side_attrs(".cv-name", "class"),
            std::vector<std::string>{"cv-name  has-color group-color-3"});
  const auto tile = side.query(".cv-name");
  ASSERT_TRUE(tile);
  std::vector<std::string> order;
  for (auto c : side.children(*tile))
    order.push_back(side.attribute(c, "class").value_or(side.tag(c)));
  EXPECT_EQ(order, (std::vector<std::string>{"cv-name-no", "cv-name-lock", "icon cv-name-icon",
                                             "cv-name-text"}));
  EXPECT_EQ(side_texts(".cv-name-no"), std::vector<std::string>{"12"});
  EXPECT_EQ(side_texts(".cv-name-text span[lang=en]"), std::vector<std::string>{"Kick"});
  side_click(".cv-name");
  EXPECT_EQ(clicks, 1);
}

// A name that looks like markup must end up as text and create no image element. Icon 250 draws
// nothing, and with no number or lock either, the text is the tile's only child.
TEST_F(Names, TileWithoutExtras) {
  mount(vdom::component(name_tile,
                        name_tileProps{.name = "<img src=x onerror=alert(1)>", .icon = 250}));
  EXPECT_EQ(side_attrs(".cv-name", "class"), std::vector<std::string>{"cv-name "});
  ASSERT_TRUE(side.query(".cv-name"));
  EXPECT_EQ(side.children(*side.query(".cv-name")).size(), 1u);
  EXPECT_TRUE(side.query_all("img").empty());
  EXPECT_EQ(side_texts(".cv-name-text"), std::vector<std::string>{"<img src=x onerror=alert(1)>"});
}

// With the last eight chosen, the first cell is slot 8, whose strip has number 9. The press
// handler then brings back all 16 cells although the setting is still on.
TEST_F(Names, RowRangeAndClass) {
  store().field<&settings::Settings::eight_faders>().set(true);
  store().field<&settings::Settings::half>().set(settings::Strips::Last8);
  mount(vdom::component(name_row, name_rowProps{}));
  EXPECT_EQ(side_attrs(".cv-name-row", "class"),
            std::vector<std::string>{"cv-strips cv-name-row cv-eight"});
  EXPECT_EQ(side_texts(".cv-name-row .cv-name-no").front(), "9");
  EXPECT_EQ(row_classes().size(), 8u);
  remount(vdom::component(
      name_row, name_rowProps{.onpress = PressHandler{
                                  [](const vdom::Event&, app::console::Place, StripId) {}}}));
  EXPECT_EQ(side_attrs(".cv-name-row", "class"), std::vector<std::string>{"cv-strips cv-name-row"});
  EXPECT_EQ(row_classes().size(), 16u);
  // Cells: colour, lock on a strip's tile, lock mark in an empty locked slot, numbers.
  EXPECT_EQ(row_classes()[2], "cv-strip has-color group-color-3");
  EXPECT_EQ(row_classes()[13], "cv-strip empty");
  // Only slot 6 is locked and it holds a strip, so there is a single lock, on a tile; the empty
  // slot 13 shows none.
  EXPECT_EQ(side.query_all(".cv-name-row .cv-name-lock").size(), 1u);
}

// Walks the order of precedence in selected_cells() through the drawn row, so the class on the
// cell is tested along with the choice.
TEST_F(Names, WhichCellIsSelected) {
  using Slot = std::optional<std::pair<std::uint16_t, std::uint64_t>>;
  using Empty = std::optional<std::pair<std::uint16_t, std::uint8_t>>;
  // The wanted values are cell positions; the row shows the full page here, so they are slot
  // numbers as well.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> marked;
    Empty empty;
    std::optional<StripId> strip;
    Slot slot;
    std::vector<std::size_t> want;
  };
  // The last but one case is the subtle one: strip 3 does sit in slot 2 of layer 0, yet it was
  // remembered in slot 2 of layer 1, which is not locked, so nothing is selected.
  const Case cases[] = {
      {"marked wins", {2, 5}, Empty{{0, 4}}, StripId{1}, Slot{}, {2, 5}},
      {"the empty slot", {}, Empty{{0, 4}}, StripId{1}, Slot{}, {4}},
      {"an empty slot on another layer", {}, Empty{{1, 4}}, StripId{1}, Slot{}, {}},
      {"the remembered slot", {}, Empty{}, StripId{3}, Slot{{0, 9}}, {9}},
      {"the remembered slot holds another strip", {}, Empty{}, StripId{3}, Slot{{0, 12}}, {2}},
      {"no remembered slot: the first", {}, Empty{}, StripId{3}, Slot{}, {2}},
      {"another layer's locked slot", {}, Empty{}, StripId{7}, Slot{{1, 6}}, {6}},
      {"another layer's unlocked slot: no search", {}, Empty{}, StripId{3}, Slot{{1, 2}}, {}},
      {"nothing selected", {}, Empty{}, std::nullopt, Slot{}, {}},
  };
  // All three settings are written in each round, empty ones too, so no case inherits a selection
  // from the one before.
  for (const auto& c : cases) {
    store().field<&settings::Settings::empty_slot>().set(c.empty);
    store().field<&settings::Settings::selected_strip>().set(c.strip);
    store().field<&settings::Settings::selected_slot>().set(c.slot);
    remount(vdom::component(name_row, name_rowProps{.marked = c.marked}));
    EXPECT_EQ(selected(), c.want) << c.what;
  }
}

TEST_F(Names, ClicksSelectPickOrOpen) {
  mount(vdom::component(name_row, name_rowProps{}));
  // A tap on the tile selects once: the cell's own click does not run as well.
  side_click(".cv-name-row .cv-name", 4);
  EXPECT_EQ(store().peek().selected_strip, StripId{5});
  // Strip 5 is in slots 4 and 12, so the strip alone would not show which cell was tapped; the
  // remembered slot does.
  EXPECT_EQ(store().peek().selected_slot, (std::pair<std::uint16_t, std::uint64_t>{0, 4}));
  // Slot 13 is empty, so the tap opens the Edit view on that place instead of selecting, and does
  // not mark it as opened from home.
  kid_click(".cv-name-row", 13);
  EXPECT_FALSE(values->empty_slot.from_home.peek());
  EXPECT_EQ(store().peek().empty_slot, (std::pair<std::uint16_t, std::uint8_t>{0, 13}));
  EXPECT_EQ(store().peek().view, settings::View::Edit);

  std::vector<std::uint8_t> picked;
  int presses = 0;
  // With both handlers given, picking wins: the pointer going down must not reach the press
  // handler.
  remount(vdom::component(
      name_row,
      name_rowProps{.onpress = PressHandler{[&](const vdom::Event&, app::console::Place, StripId) {
                      ++presses;
                    }},
                    .onpick = PickHandler{[&](std::uint8_t s) { picked.push_back(s); }}}));
  EXPECT_EQ(side_attrs(".cv-name-row", "class"),
            std::vector<std::string>{"cv-strips cv-name-row cv-above-dim"});
  const auto cells = kids(".cv-name-row");
  side.dispatch(cells[1], "pointerdown");
  kid_click(".cv-name-row", 13);
  kid_click(".cv-name-row", 1);
  side_click(".cv-name-row .cv-name", 0);
  EXPECT_EQ(presses, 0);
  // One pick per tap, from an empty cell, a strip's cell and a tile in turn. A second 0 at the end
  // would mean that the tap on the tile had also run the cell's own click.
  EXPECT_EQ(picked, (std::vector<std::uint8_t>{13, 1, 0}));

  std::vector<std::pair<app::console::Place, StripId>> pressed;
  // Without a pick handler the same pointer event reports the place and the strip: slot 1 of layer
  // 0 holds strip 2.
  remount(vdom::component(
      name_row,
      name_rowProps{.onpress = PressHandler{[&](const vdom::Event&, app::console::Place p,
                                                StripId s) { pressed.emplace_back(p, s); }}}));
  side.dispatch(kids(".cv-name-row")[1], "pointerdown");
  settle();
  EXPECT_EQ(pressed, (std::vector<std::pair<app::console::Place, StripId>>{{{0, 1}, StripId{2}}}));
}

TEST_F(Names, CellsFollowTheMirror) {
  mount(vdom::component(name_row, name_rowProps{}));
  // A strip renamed, and one not in console order (a send strip): no number.
  auto s = state;
  s.strips[0].name = "<img src=x onerror=alert(1)>";
  s.strips[1].send_of = StripId{1};
  push(s);
  EXPECT_EQ(side_texts(".cv-name-row .cv-name-text")[0], "<img src=x onerror=alert(1)>");
  const auto tiles = side.query_all(".cv-name-row .cv-name");
  ASSERT_GE(tiles.size(), 2u);
  // Only the text is left as a child, which shows that the number went away when the strip became
  // a send.
  EXPECT_EQ(side.children(tiles[1]).size(), 1u);
  expect_no_injected_image();
  // A slot whose strip is gone draws empty, and its tap opens the empty-slot panel.
  s.layers[0].slots[0] = StripId{99};
  // The layer still names strip 99 but no such strip exists, so the lookup in the mirror fails and
  // the cell falls back to an empty one.
  push(s);
  EXPECT_EQ(row_classes()[0], "cv-strip empty");
}

TEST_F(Names, EmptyCellsAreInertDuringASpill) {
  auto s = state;
  // Strip 40 is a control strip with strip 1 as its member. A spill needs a control strip to
  // count, so an ordinary id here would leave the empty cells active.
  s.strips.push_back(proto::routing_testing::control(40, proto::Group{}, "VCA"));
  s.strips[0].groups = {StripId{40}};
  push(s);
  values->modes.spill.set(StripId{40});
  mount(vdom::component(name_row, name_rowProps{}));
  // Slot 1 of the layer holds strip 2, yet its cell is empty now: the row is showing the spill,
  // not the layer.
  EXPECT_EQ(row_classes()[1], "cv-strip empty");
  kid_click(".cv-name-row", 1);
  // Outside a spill, a tap on an empty cell would have set both the view and the place; here
  // neither has changed.
  EXPECT_EQ(store().peek().view, settings::View::Console);
  EXPECT_EQ(store().peek().empty_slot, std::nullopt);
}

}  // namespace
}  // namespace ui::console
