// The strip list's data side on plain states: rows by filter, the strips on no layer, the
// pick, the re-read of named strips, the index's texts.
#include <gtest/gtest.h>

#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/ui/layout_screen/strips_desk_testing.hpp"

namespace ui::layout_screen {
namespace {

using proto::StripId;
namespace rt = proto::routing_testing;

std::vector<std::string> lines(const RowList& l) {
  std::vector<std::string> out;
  for (const auto& r : l.rows) {
    if (const auto* h = std::get_if<Row::Head>(&r.value))
      out.push_back("# " + h->caption + (h->template_ ? " t" + std::to_string(*h->template_) : ""));
    else {
      const auto& s = std::get<Row::Strip>(r.value);
      out.push_back(std::to_string(s.number) + " s" + std::to_string(s.id.value));
    }
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(ListRows, ByFilter) {
  auto s = testing::strips_state();
  // B and C on no layer (A is in slot 0 of layer 1); the control strip K on layer 1.
  s.layers[0].slots[1] = StripId{4};
  auto no_k = s;
  no_k.layers[0].slots[1] = std::nullopt;
  struct Case {
    app::stores::Show show;
    Lines want;
  } cases[] = {
      {app::stores::Show{},
       {"# T1 \u00b7 2 t7", "1 s1", "2 s2", "# No template \u00b7 1", "3 s3", "# Control Strips",
        "0 s4"}},
      {app::stores::Show{app::stores::Show::NoLayer},
       {"# T1 \u00b7 2 t7", "2 s2", "# No template \u00b7 1", "3 s3"}},
      {app::stores::Show{app::stores::Show::ThisLayer},
       {"# T1 \u00b7 2 t7", "1 s1", "# Control Strips", "0 s4"}},
      {app::stores::Show::of_template(7), {"1 s1", "2 s2"}},
      {app::stores::Show{app::stores::Show::NoTemplate}, {"3 s3"}},
      {app::stores::Show{app::stores::Show::Control}, {"# Control Strips", "0 s4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(list_rows(s, c.show, 0)), c.want) << int(c.show.kind);
  EXPECT_EQ(list_rows(no_k, app::stores::Show{app::stores::Show::NoLayer}, 0).rows.back(),
            (Row{Row::Strip{0, StripId{4}}}));

  // No templates: no headings; a deleted template falls back to All; no state: nothing.
  auto bare = s;
  bare.templates.clear();
  EXPECT_EQ(lines(list_rows(bare, app::stores::Show{}, 0)),
            (Lines{"1 s1", "2 s2", "3 s3", "# Control Strips", "0 s4"}));
  const auto gone = list_rows(bare, app::stores::Show::of_template(7), 0);
  EXPECT_EQ(gone.show, app::stores::Show{});
  EXPECT_EQ(gone.rows.size(), 5u);
  EXPECT_EQ(list_rows(std::nullopt, app::stores::Show{app::stores::Show::Control}, 0), RowList{});
  EXPECT_EQ(list_rows(s, app::stores::Show{}, 0).templates, (Templates{{7, "T1"}}));
}

TEST(ListRows, LayersPastTheEndAndPastSlotSixteen) {
  auto s = testing::strips_state();
  s.layers.resize(3);
  s.layers[2].slots = {StripId{3}};
  // Layer 5 of 3 is the third.
  EXPECT_EQ(lines(list_rows(s, app::stores::Show{app::stores::Show::ThisLayer}, 5)),
            (Lines{"# No template \u00b7 1", "3 s3"}));
  // A strip held only in the seventeenth entry is on no layer.
  s.layers[1].slots = std::vector<std::optional<StripId>>(17);
  s.layers[1].slots[16] = StripId{2};
  EXPECT_FALSE(on_any_layer(s.layers, StripId{2}));
  EXPECT_EQ(layers_text(s, StripId{2}), "\u2014");
  EXPECT_EQ(std::get<0>(no_layer(s).front()), StripId{2});
  // A blank-named layer is "Layer N"; the index tells the same.
  s.layers[2].name = "\u3000\u00a0";
  s.layers[0].name = " Drums";
  s.layers[2].slots.push_back(StripId{1});
  EXPECT_EQ(layers_text(s, StripId{1}), " Drums, Layer 3");
  EXPECT_EQ(info_of(*index_of(s), StripId{1})->layers, " Drums, Layer 3");
}

TEST(SelectedRows, AndStillNamed) {
  const std::vector<StripId> ids{StripId{1}, StripId{2}, StripId{3}, StripId{4}};
  using R = std::optional<std::pair<StripId, StripId>>;
  struct Case {
    std::optional<StripId> selected;
    R range;
    std::vector<StripId> want;
  } cases[] = {
      {StripId{3}, R{{StripId{3}, StripId{1}}}, {StripId{1}, StripId{2}, StripId{3}}},
      {StripId{3}, R{{StripId{2}, StripId{4}}}, {StripId{3}}},
      {StripId{3}, R{{StripId{3}, StripId{9}}}, {StripId{3}}},
      {StripId{9}, std::nullopt, {}},
      {std::nullopt, R{{StripId{1}, StripId{2}}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(selected_rows(ids, c.selected, c.range), c.want);

  rx::bind_ui_thread();
  rx::Signal<std::optional<proto::MixerState>> state{testing::strips_state()};
  const std::vector<std::pair<StripId, std::string>> pairs{{StripId{1}, "A"}, {StripId{2}, "B"}};
  auto renamed = *state.peek();
  renamed.strips[0].name = "A2";
  state.set(renamed);
  EXPECT_EQ(still_named(state, pairs), std::vector<StripId>{StripId{2}});
  renamed.strips.erase(renamed.strips.begin() + 1);
  state.set(renamed);
  EXPECT_TRUE(still_named(state, pairs).empty());
  state.set(std::nullopt);
  EXPECT_TRUE(still_named(state, pairs).empty());
}

TEST(Index, FeedsDestinationsAndMembers) {
  auto s = testing::strips_state();
  auto send = rt::send_strip(5, 2);
  send.name = "";
  s.strips.push_back(send);
  // C is fed by a port, by B's unnamed send strip and by A (A first by console place, the
  // port before both); C goes to a port and into B.
  s.connections = {rt::route(10, 5, 3), rt::route(11, 1, 3),
                   rt::from_port(12, rt::port("dev", 0), 3), rt::route(13, 3, 2),
                   rt::route(14, 5, 1)};
  s.connections.push_back(rt::to_port(15, 3, rt::port("dev", 1)));
  const auto index = index_of(s);
  const auto* c = info_of(*index, StripId{3});
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->feeds.ends_with("A, B")) << c->feeds;
  EXPECT_EQ(c->feeds.find("A"), c->feeds.size() - 4) << "the port comes first: " << c->feeds;
  EXPECT_TRUE(c->destinations.ends_with(", B")) << c->destinations;
  // Nothing into B but C; nothing out of B but its send's two routes, which are its own.
  EXPECT_EQ(info_of(*index, StripId{2})->feeds, "C");
  EXPECT_EQ(info_of(*index, StripId{2})->destinations, "\u2014");
  EXPECT_EQ(info_of(*index, StripId{4})->feeds, "A");
  EXPECT_EQ(info_of(*index, StripId{4})->destinations, "");
  EXPECT_EQ(console_number(*index, StripId{3}), 3u);
  EXPECT_FALSE(console_number(*index, StripId{4}));
  s.strips[0].groups.clear();
  EXPECT_EQ(info_of(*index_of(s), StripId{4})->feeds, "No members");
  EXPECT_FALSE(index_of(std::nullopt));
}

TEST(NameList, CutsAtEight) {
  EXPECT_EQ(name_list({"a", "b"}), "a, b");
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(std::to_string(i));
  EXPECT_EQ(name_list(ten), "0, 1, 2, 3, 4, 5, 6, 7 and 2 more");
}

TEST(Drag, SlotsUnderTheRowAndLandingSlots) {
  const std::vector<double> box{100, 200, 900, 260};
  struct Case {
    double x, y;
    std::optional<std::uint8_t> want;
  } cases[] = {{100, 230, 0},           {899.9, 230, 15},        {900, 230, std::nullopt},
               {99, 230, std::nullopt}, {350, 176, 5},           {350, 175, std::nullopt},
               {350, 284, 5},           {350, 290, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(slot_under(box, c.x, c.y), c.want) << c.x << "," << c.y;
  EXPECT_FALSE(slot_under({}, 300, 230));
  Drag d;
  d.ids = std::vector<StripId>(18, StripId{1});
  EXPECT_TRUE(landing_slots(d, 3).empty()) << "not started";
  d.moving = true;
  EXPECT_EQ(landing_slots(d, 3).size(), 13u);
  d.ids.resize(3);
  EXPECT_EQ(landing_slots(d, 15), std::vector<std::uint8_t>{15});
  EXPECT_EQ(landing_slots(d, 4), (std::vector<std::uint8_t>{4, 5, 6}));
  EXPECT_EQ(number_text(50), "50");
  EXPECT_EQ(number_text(0.1), "0.1");
}

}  // namespace
}  // namespace ui::layout_screen
