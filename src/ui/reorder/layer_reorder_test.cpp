/*
 * Tests the index arithmetic on its own, then the whole list on a fake side page. The fixture
 * mounts the component with a set of layers and a canned answer for the row measurement, and sends
 * pointer events to the rows and the list. The tests check the command sent, the settings, the row
 * offsets and the script that ends the drag, both right after the release and after the settling
 * time.
 */
#include "src/ui/reorder/layer_reorder.hpp"

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/order/order_testing.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::reorder {
namespace {

// Runs all 125 combinations of five indexes, including `s` equal to `d`, where both functions must
// return `x`.
TEST(LayerMoves, AfterAndBeforeMoveAreInverse) {
  for (std::uint16_t s = 0; s <= 4; ++s)
    for (std::uint16_t d = 0; d <= 4; ++d)
      for (std::uint16_t x = 0; x <= 4; ++x) {
        EXPECT_EQ(before_move(after_move(x, s, d), s, d), x) << s << d << x;
        EXPECT_EQ(after_move(before_move(x, s, d), s, d), x) << s << d << x;
      }
  // The layer at 0 moved to 2: it becomes 2, the one at 1 becomes 0, the one at 3 stays.
  EXPECT_EQ(after_move(0, 0, 2), 2);
  EXPECT_EQ(after_move(1, 0, 2), 0);
  EXPECT_EQ(after_move(3, 0, 2), 3);
}

TEST(LayerMoves, LandingRoundsHalvesAwayFromZero) {
  struct Case {
    std::size_t from;
    double dy;
    std::size_t want;
  };
  // At pitch 40, 20 px is exactly half a row: row 1 plus 20 is 1.5 and goes to 2, and row 0 minus
  // 20 is -0.5, rounds to -1 and is clamped to 0. With 19.9 the sum stays below the half, and 400
  // px runs past the last row.
  const Case cases[] = {
      {1, 20, 2},   {1, -20, 1}, {0, -20, 0}, {0, 20, 1},
      {1, 19.9, 1}, {2, -60, 1}, {3, 400, 3}, {1, -400, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(landing(c.from, c.dy, 40, 4), c.want) << c.from << " " << c.dy;
  // No pitch yet: a step of 1 px.
  EXPECT_EQ(landing(0, 2, 0, 4), 2u);
  // With no rows the upper limit is 0 too, so the result is 0 and not a wrapped n - 1.
  EXPECT_EQ(landing(0, 5, 40, 0), 0u);
}

// The rows are taken to start at 100 and lie 40 apart, and both the canned measurement and the
// pointer positions are built from these two numbers.
struct LayerList : connection::testing::StoresDesk {
  static constexpr double kTop = 100, kPitch = 40;
  void TearDown() override {
    // The side page goes before the base's stores, since the mounted component uses the engine and
    // settings from there.
    side_root.reset();
    StoresDesk::TearDown();
  }
  // Layers named by `names` (console order), the side page showing the reorder.
  void list(std::vector<std::string> names, std::uint16_t layer = 0, bool measured = true) {
    auto s = proto::check_testing::fresh();
    s.layers.clear();
    for (const auto& n : names) s.layers.push_back(proto::Layer{n, {}});
    // A later list in the same test: the same link, a fresh side page.
    if (values) {
      side_root.reset();
      side = shell::FakeShell{};
      state = s;
      push(s);
    } else {
      open(s);
    }
    // Set before mounting, so the first render already shows this layer as current.
    values->settings.field<&settings::Settings::layer>().set(layer);
    if (measured) {
      // Builds the answer as pairs of top and height, for two layers [[100,36],[140,36]], from
      // which the component gets a pitch of 40. Left out, the pitch stays 0.
      std::string rows = "[";
      for (std::size_t i = 0; i < names.size(); ++i)
        rows += (i ? "," : "") + std::string("[") + std::to_string(kTop + kPitch * i) + ",36]";
      side.set_script_answer("_cvOrder.measure", rows + "]");
    }
    // The component takes both from its context, so they must be provided on the root's scope.
    mount_side(vdom::component(layer_reorder), [this](vdom::Root& r) {
      r.scope().provide(values->engine);
      r.scope().provide(values->settings);
    });
  }
  static vdom::wire::EventData pointer(double y, std::int32_t id = 1, std::string type = "mouse") {
    return order::testing::pointer_at(y, id, std::move(type));
  }
  shell::NodeId list_node() { return side.query(".cv-order").value_or(0); }
  std::vector<shell::NodeId> rows() { return side.query_all(".cv-order-row"); }
  void press(std::size_t i, std::int32_t id = 1) {
    side.dispatch(rows().at(i), "pointerdown", pointer(y_of(i), id));
    settle();
  }
  // The middle of a row: half the height of 36 below its top, so row 0 is at 118 and row 2 at 198.
  static double y_of(std::size_t i) { return kTop + kPitch * static_cast<double>(i) + 18; }
  void move(double y, std::int32_t id = 1) {
    side.dispatch(list_node(), "pointermove", pointer(y, id));
    settle();
  }
  void up(double y, std::int32_t id = 1) {
    side.dispatch(list_node(), "pointerup", pointer(y, id));
    settle();
  }
  std::vector<std::string> names() {
    return ui::shell::testing::texts(side, ".cv-order-row button");
  }
  // The row whose button has the toggled class, or none. With several it would return the last.
  std::optional<std::size_t> toggled() {
    const auto b = side.query_all(".cv-order-row button");
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < b.size(); ++i)
      if (side.attribute(b[i], "class").value_or("").find("toggled") != std::string::npos) at = i;
    return at;
  }
  std::string list_class() { return side.attribute(list_node(), "class").value_or("<none>"); }
  std::vector<std::string> transforms() {
    std::vector<std::string> out;
    for (auto n : rows()) out.push_back(side.style(n, "transform").value_or(""));
    return out;
  }
  // Picks the MoveLayer commands out of what was sent, so other commands don't disturb the count.
  std::vector<proto::cmd::MoveLayer> moves() {
    std::vector<proto::cmd::MoveLayer> out;
    for (const auto& c : sent())
      if (const auto* m = std::get_if<proto::cmd::MoveLayer>(&c)) out.push_back(*m);
    return out;
  }
};

TEST_F(LayerList, RowsShowTheLastLayerOnTopAndTheCurrentLayerToggled) {
  // Empty and blank names turn into "Layer" and the index plus one, and a name that looks like
  // markup must come out as plain text. Layer 9 doesn't exist among the four.
  list({"A", "", "  ", "<img src=x onerror=alert(1)>"}, 9);
  EXPECT_EQ(names(),
            (std::vector<std::string>{"<img src=x onerror=alert(1)>", "Layer 3", "Layer 2", "A"}));
  expect_no_injected_image();
  // Past the last layer: the last one.
  EXPECT_EQ(toggled(), 0u);
  EXPECT_EQ(list_class(), "cv-order");
}

// The list reads the layers and no strip: a strip's mute or fader move renders none of it.
TEST_F(LayerList, AStripsEditRendersNothing) {
  list({"A", "B"});
  // The strip goes in with a full push first, so that the edits below are changes to a strip both
  // sides know.
  auto s = state;
  s.strips.push_back(proto::check_testing::strip(1, "S1"));
  s.next_id = 2;
  s.session.dirty = true;
  state = s;
  push(s);
  for (const auto edit :
       {+[](proto::Strip& x) { x.mute = true; }, +[](proto::Strip& x) { x.fader_db = -6.0f; }}) {
    auto strip = state.strips.front();
    edit(strip);
    const proto::Delta d = proto::delta::Strip{strip};
    proto::apply(state, d);
    // Reset right before the delta, so the count covers that one edit.
    side_root->reset_stats();
    engine_conn->delta(d);
    settle();
    EXPECT_EQ(side_root->stats().renders, 0u) << (strip.mute ? "a mute" : "a fader move");
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "A"}));
}

TEST_F(LayerList, ADragSlidesTheRowsItPassesAndMovesTheLayer) {
  list({"A", "B", "C", "D"}, 3);
  press(0);
  EXPECT_EQ(list_class(), "cv-order dragging");
  // A second pointer, and a press during the drag, change nothing.
  side.dispatch(rows().at(2), "pointerdown", pointer(y_of(2), 2));
  settle();
  move(y_of(3), 2);
  // From 118 to 198 is 80 px, two rows at pitch 40, so rows 1 and 2 move up by one pitch and row 3
  // stays.
  move(y_of(2));
  EXPECT_EQ(transforms(),
            (std::vector<std::string>{"translateY(var(--cv-lift, 0px))", "translateY(-40px)",
                                      "translateY(-40px)", "translateY(0px)"}));
  EXPECT_EQ(side.attribute(rows()[0], "class"), "cv-order-row lifted");
  up(y_of(2));
  const auto m = moves();
  ASSERT_EQ(m.size(), 1u);
  // Row 0 is layer 3 and row 2 is layer 1 among four layers.
  EXPECT_EQ(m[0], (proto::cmd::MoveLayer{3, 1}));
  EXPECT_EQ(side.scripts().back(), "window.__cvOrderEnd?.(); window._cvOrder?.end('" +
                                       side.attribute(list_node(), "id").value_or("") + "', 80)");
  // The current layer was the dragged one, so the setting goes from 3 to 1 at the release, before
  // any new layers have arrived.
  EXPECT_EQ(values->settings.field<&settings::Settings::layer>().peek(), 1);
  EXPECT_EQ(list_class(), "cv-order dragging settling");
}

TEST_F(LayerList, TheCurrentLayerAndSlotsFollowTheMovedLayer) {
  struct Case {
    std::uint16_t layer, want;
  };
  // Layer 0 moves to 2 each time: the moved layer itself, one that it passes, and one outside the
  // move.
  for (const auto c : {Case{0, 2}, Case{1, 0}, Case{3, 3}}) {
    list({"A", "B", "C", "D"}, c.layer);
    values->settings.field<&settings::Settings::selected_slot>().set(
        std::pair<std::uint16_t, std::uint64_t>{c.layer, 4});
    // Layer 0 is the bottom row; two rows up puts it at index 2.
    press(3);
    move(y_of(2));
    move(y_of(1));
    // Taken before the release, to compare with the row toggled while settling.
    const auto before = toggled();
    up(y_of(1));
    // Kept for the echo below.
    ASSERT_EQ(engine_conn->sent, (std::vector<proto::Command>{proto::cmd::MoveLayer{0, 2}}));
    EXPECT_EQ(values->settings.field<&settings::Settings::layer>().peek(), c.want) << c.layer;
    EXPECT_EQ(values->settings.field<&settings::Settings::selected_slot>().peek(),
              (std::pair<std::uint16_t, std::uint64_t>{c.want, 4}));
    // While settling the rows keep the old order, and so does the toggled row.
    EXPECT_EQ(toggled(), before) << c.layer;
    // The echo comes at 10 ms, within the first wait of 130 ms. By 140 ms the new layers are
    // there, so the list drops the old order at once.
    wait(std::chrono::milliseconds(10));
    echo();
    wait(std::chrono::milliseconds(130));
    EXPECT_EQ(list_class(), "cv-order");
    // A, B, C, D with layer 0 moved to 2 becomes B, C, A, D, shown from the last one down.
    EXPECT_EQ(names(), (std::vector<std::string>{"D", "A", "C", "B"}));
    EXPECT_EQ(toggled(), 3u - c.want);
  }
}

// Each case breaks another condition of a commit, and all must end alike: no command, setting
// unchanged, rows back in place, a lift of 0.
TEST_F(LayerList, ReleasesThatMoveNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> layers;
    bool measured;
    std::function<void(LayerList&)> act;
  };
  const Case cases[] = {
      {"one layer",
       {"A"},
       true,
       [](LayerList& d) {
         // One row gives no pitch, so the drag doesn't start to move, however far the pointer
         // goes.
         d.press(0);
         d.move(y_of(3));
         d.up(y_of(3));
       }},
      {"within 10 px",
       {"A", "B", "C"},
       true,
       [](LayerList& d) {
         // One pixel short of the 10 that start a move.
         d.press(0);
         d.move(y_of(0) + 9);
         d.up(y_of(0) + 9);
       }},
      {"no pitch measured",
       {"A", "B", "C"},
       false,
       [](LayerList& d) {
         d.press(0);
         d.move(y_of(2));
         d.up(y_of(2));
       }},
      {"a cancel",
       {"A", "B", "C"},
       true,
       [](LayerList& d) {
         d.press(0);
         d.move(y_of(2));
         // By now the drag is moving with another target row, so it is the cancel alone that stops
         // the command.
         d.side.dispatch(d.list_node(), "pointercancel", pointer(y_of(2)));
         d.settle();
       }},
      {"a layer added by another client meanwhile",
       {"A", "B", "C"},
       true,
       [](LayerList& d) {
         d.press(0);
         d.move(y_of(2));
         // The push changes the layers after the press, so they no longer equal those stored then.
         // The rows still show the three names held from the press.
         auto s = d.state;
         s.layers.push_back(proto::Layer{"E", {}});
         d.push(s);
         d.up(y_of(2));
       }},
  };
  for (const auto& c : cases) {
    list(c.layers, 0, c.measured);
    const auto shown = names();
    c.act(*this);
    EXPECT_TRUE(moves().empty()) << c.what;
    EXPECT_EQ(values->settings.field<&settings::Settings::layer>().peek(), 0) << c.what;
    EXPECT_EQ(list_class(), "cv-order dragging settling") << c.what;
    EXPECT_EQ(names(), shown) << c.what;
    // The lifted row keeps its variable offset; the others must be back at 0.
    for (const auto& t : transforms())
      EXPECT_TRUE(t == "translateY(0px)" || t.find("--cv-lift") != std::string::npos) << c.what;
    EXPECT_TRUE(side.scripts().back().ends_with("', 0)")) << c.what;
    // Nothing was committed, so there is no wait for new layers after the 130 ms.
    wait(std::chrono::milliseconds(130));
    EXPECT_EQ(list_class(), "cv-order") << c.what;
  }
}

}  // namespace
}  // namespace ui::reorder
